#pragma once
// The audio layer's view of a download whose bytes become a clip's sound:
// whether it is done, its received bytes (read between the lock and the
// unlock, as the download's worker appends to them) and its expected size.
class IWWWStream
{
public:
    virtual ~IWWWStream() {}
    virtual bool IsDone() const = 0;
    virtual void LockPartialData() = 0;
    virtual void UnlockPartialData() = 0;
    virtual unsigned GetCapacity() const = 0;
    virtual const unsigned char* GetPartialData() const = 0;
    virtual unsigned GetPartialSize() const = 0;
};

// The expected total of a download from its received bytes and progress
// (0..1): received / progress, saturated to the unsigned range (a progress
// of 0 gives the largest value once bytes have arrived, 0 before).
unsigned EstimateStreamCapacity(unsigned partialSize, float progress);
