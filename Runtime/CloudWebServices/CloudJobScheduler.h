#pragma once
// Where the analytics code runs its jobs. The one scheduler of this player
// runs each job at once on the thread that schedules it, so the managers'
// work all happens on their caller's thread.
namespace KorviEngine { namespace CloudWebService {

class ICloudJobScheduler
{
public:
    virtual bool Initialize() = 0;
    virtual bool Close() = 0;
    virtual bool ScheduleJob(void (*job)(void*), void* data) = 0;
    virtual ~ICloudJobScheduler() {}
};

class CloudJobScheduler : public ICloudJobScheduler
{
public:
    CloudJobScheduler() : m_Token(nullptr) {}
    ~CloudJobScheduler() override { Close(); }

    // False when already initialised.
    bool Initialize() override;
    // False when not initialised.
    bool Close() override;
    bool ScheduleJob(void (*job)(void*), void* data) override;
    bool IsInitialized() const { return m_Token != nullptr; }

private:
    // A labelled token, so that a live scheduler shows in the memory label.
    void* m_Token;
};

}} // namespace KorviEngine::CloudWebService
