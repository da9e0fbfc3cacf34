/*
 * Spreads each handler call over a list of links and reduces their answers to one. The walk runs
 * backwards over m_Links and steps over null pointers, so a link pushed later overrides the
 * earlier ones. Owner settles through Exists which link has an entry, and the attribute queries
 * then ask that link alone. Operations such as Copy or Filename go straight to the links until one
 * gives a usable answer, while Enumerate asks them all. Reads, writes and seeks are not forwarded,
 * since the link that opened an entry serves those itself.
 */
#include "Runtime/VirtualFileSystem/HandlerChain.h"

#include <algorithm>

// The walk order of every operation: the last pushed link first.
#define FOR_EACH_LINK(link) \
    for (std::vector<FileSystemHandler*>::reverse_iterator it_ = m_Links.rbegin(); it_ != m_Links.rend(); ++it_) \
        if (FileSystemHandler* link = *it_)

// Returns the chain so that pushes can be strung together; the handler named last in such a string
// is asked first.
HandlerChain& HandlerChain::Then(FileSystemHandler* handler)
{
    PushHandler(handler);
    return *this;
}

HandlerChain& HandlerChain::First(FileSystemHandler* handler)
{
    // Drops the existing links before the push, so the new handler ends up at the bottom of the
    // chain and is asked after whatever Then adds.
    ClearHandlers();
    PushHandler(handler);
    return *this;
}

void HandlerChain::PopHandler(FileSystemHandler* handler)
{
    // remove shifts the kept links forward and returns the new end, and erase cuts off the
    // leftover tail. A handler that is not in the chain leaves the list as it was.
    m_Links.erase(std::remove(m_Links.begin(), m_Links.end(), handler), m_Links.end());
}

FileSystemHandler* HandlerChain::Owner(FileEntryData& entry)
{
    FOR_EACH_LINK(link)
        if (link->Exists(entry))
            return link;
    return nullptr;
}

// Owner answers.
bool HandlerChain::IsDir(FileEntryData& entry) { FileSystemHandler* o = Owner(entry); return o != nullptr && o->IsDir(entry); }
bool HandlerChain::IsHidden(FileEntryData& entry) { FileSystemHandler* o = Owner(entry); return o != nullptr && o->IsHidden(entry); }
bool HandlerChain::IsSymLink(FileEntryData& entry) { FileSystemHandler* o = Owner(entry); return o != nullptr && o->IsSymLink(entry); }
DateTime HandlerChain::LastModified(FileEntryData& entry) { FileSystemHandler* o = Owner(entry); return o != nullptr ? o->LastModified(entry) : DateTime(); }
// A result of 0 does not tell a missing entry from an empty one; Exists does.
uint64_t HandlerChain::Size(FileEntryData& entry) { FileSystemHandler* o = Owner(entry); return o != nullptr ? o->Size(entry) : 0; }

// Any link.
bool HandlerChain::Exists(FileEntryData& entry) { FOR_EACH_LINK(link) if (link->Exists(entry)) return true; return false; }
bool HandlerChain::CanHandle(const char* path) { FOR_EACH_LINK(link) if (link->CanHandle(path)) return true; return false; }
bool HandlerChain::IsAbsoluteFilePath(const char* path) { FOR_EACH_LINK(link) if (link->IsAbsoluteFilePath(path)) return true; return false; }
bool HandlerChain::IsLocked(FileEntryData& entry) { FOR_EACH_LINK(link) if (link->IsLocked(entry)) return true; return false; }

// First success.
#define FIRST_SUCCESS(call) do { FOR_EACH_LINK(link) if (link->call) return true; return false; } while (0)
// The links are asked without an Exists check first, so each must refuse an entry it cannot open.
bool HandlerChain::Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior behavior) { FIRST_SUCCESS(Open(entry, permission, behavior)); }
bool HandlerChain::Parent(FileEntryData& entry, core::string& out) { FIRST_SUCCESS(Parent(entry, out)); }
bool HandlerChain::Delete(FileEntryData& entry, bool recursive) { FIRST_SUCCESS(Delete(entry, recursive)); }
bool HandlerChain::CreateAsFile(FileEntryData& entry) { FIRST_SUCCESS(CreateAsFile(entry)); }
bool HandlerChain::CreateAsDir(FileEntryData& entry) { FIRST_SUCCESS(CreateAsDir(entry)); }
bool HandlerChain::SetFlags(FileEntryData& entry, uint32_t mask, uint32_t values) { FIRST_SUCCESS(SetFlags(entry, mask, values)); }
bool HandlerChain::Target(FileEntryData& entry, FileSystemEntry& out) { FIRST_SUCCESS(Target(entry, out)); }
bool HandlerChain::Lock(FileEntryData& entry, FileLockMode mode) { FIRST_SUCCESS(Lock(entry, mode)); }
// Both entries go to the same link, so a copy succeeds only where a single link can do the whole
// of it. AtomicMove works the same way.
bool HandlerChain::Copy(FileEntryData& from, FileEntryData& to) { FIRST_SUCCESS(Copy(from, to)); }
bool HandlerChain::AtomicMove(FileEntryData& from, FileEntryData& to) { FIRST_SUCCESS(AtomicMove(from, to)); }
bool HandlerChain::MakeLocal(FileEntryData& entry, bool flag) { FIRST_SUCCESS(MakeLocal(entry, flag)); }
bool HandlerChain::HasFastHash(FileEntryData& entry, Hash128& out) { FIRST_SUCCESS(HasFastHash(entry, out)); }
#undef FIRST_SUCCESS

const char* HandlerChain::Filename(FileEntryData& entry)
{
    FOR_EACH_LINK(link)
        if (const char* name = link->Filename(entry))
            return name;
    return nullptr;
}

KorviGUID HandlerChain::GetAssetGUID(FileEntryData& entry)
{
    FOR_EACH_LINK(link)
    {
        KorviGUID guid = link->GetAssetGUID(entry);
        if (guid.IsValid())
            return guid;
    }
    return KorviGUID();
}

core::string HandlerChain::ToAbsolute(const char* path)
{
    // A null path is treated as the empty one, which also keeps the comparison and the return
    // below valid.
    const char* text = path != nullptr ? path : "";
    FOR_EACH_LINK(link)
    {
        core::string absolute = link->ToAbsolute(text);
        // An unchanged path counts as no answer. For "rel", a newer link returning "rel" is passed
        // over and an older one returning "/old/rel" decides the result.
        if (absolute != text)
            return absolute;
    }
    return text;
}

bool HandlerChain::Enumerate(const char* path, dynamic_array<FileEntryInfo>* out, bool recursive, void** context, int flags)
{
    bool any = false;
    // The call stands left of the ||, so it runs even when any is already true. With the operands
    // swapped, the first success would keep the remaining links from listing.
    FOR_EACH_LINK(link)
        any = link->Enumerate(path, out, recursive, context, flags) || any;
    return any;
}

void HandlerChain::InitializeFileEntry(FileEntryData& entry)
{
    // Both handler fields name the chain, so an entry that no link has opened yet is dispatched
    // through the walk.
    entry.handler = this;
    entry.accessorHandler = this;
}

void HandlerChain::DestroyFileEntry(FileEntryData&) {}
const char* HandlerChain::Name() { return "Chain"; }
bool HandlerChain::Read(FileEntryData&, uint64_t, uint64_t, void*, uint64_t*) { return false; }
bool HandlerChain::Read(FileEntryData&, uint64_t, void*, uint64_t*) { return false; }
bool HandlerChain::Write(FileEntryData&, uint64_t, uint64_t, const void*, uint64_t*) { return false; }
bool HandlerChain::Write(FileEntryData&, uint64_t, const void*, uint64_t*) { return false; }
// The chain holds no open file of its own, so there is nothing to close and nothing that can fail.
bool HandlerChain::Close(FileEntryData&) { return true; }
bool HandlerChain::Seek(FileEntryData&, int64_t, FileOrigin) { return false; }
uint64_t HandlerChain::Position(FileEntryData&) { return 0; }
bool HandlerChain::SetLength(FileEntryData&, uint64_t) { return false; }
bool HandlerChain::Touch(FileEntryData&) { return false; }
// Uses the chain's own Delete, so the walk ends at the first link that removes the entry, folders
// with their contents included.
bool HandlerChain::MoveToTrash(FileEntryData& entry) { return Delete(entry, true); }

#undef FOR_EACH_LINK
