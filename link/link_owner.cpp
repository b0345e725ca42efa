// The one owner of the board link: its queue of jobs and the holds.
#include "link/link_owner.h"

#include <algorithm>
#include <utility>
#include <vector>

bool LinkJobWaits(LinkJob kind) {
    return kind == LinkJob::Drop || kind == LinkJob::HandOver || kind == LinkJob::Opening;
}

bool LinkJobLeavesReplies(LinkJob kind) { return kind == LinkJob::Paste || kind == LinkJob::ReplyKey; }

// An empty holder becomes "another job", so `who` is never empty and `who[0]` is always valid. For
// example, "the paste" with the default `doing` gives "The paste is using the link".
QString LinkBusyLine(const QString& holder, const QString& doing) {
    QString who = holder.isEmpty() ? QStringLiteral("another job") : holder;
    who[0] = who[0].toUpper();
    return who + u' ' + QStringLiteral("is ") + doing;
}

// The first asker gets a free link whatever its kind. Once the link is held, only kinds that wait
// are queued, at the back. Ids are not checked for duplicates.
LinkQueue::Answer LinkQueue::Ask(int id, LinkJob kind, const QString& name) {
    if (!holder_) {
        holder_ = Turn{id, kind, name};
        return Answer::Granted;
    }
    if (!LinkJobWaits(kind)) return Answer::Refused;
    waiting_.push_back(Turn{id, kind, name});
    return Answer::Waiting;
}

void LinkQueue::Clear() {
    holder_.reset();
    waiting_.clear();
}

// Only the current holder is renamed; an id that waits or is unknown leaves everything unchanged.
void LinkQueue::Rename(int id, LinkJob kind, const QString& name) {
    if (holder_ && holder_->id == id) holder_ = Turn{id, kind, name};
}

// Releasing an id that is not the holder only removes it from the waiting queue (a no-op if
// absent), so a second release of the same id does nothing. For example, holder 3 with waiting [5,
// 7]: Release(3) makes 5 the holder, leaves [7] and returns 5.
int LinkQueue::Release(int id) {
    if (!holder_ || holder_->id != id) {
        std::erase_if(waiting_, [id](const Turn& t) { return t.id == id; });
        return 0;
    }
    holder_.reset();
    if (waiting_.empty()) return 0;
    holder_ = waiting_.front();
    waiting_.pop_front();
    return holder_->id;
}

// The last copy of a hold gives the link back from whatever thread drops it.
LinkHoldToken::~LinkHoldToken() { owner_.Released(id_); }

LinkTake LinkOwner::Take(LinkJob kind, const QString& name, std::function<void(LinkHold)> start,
                         std::function<void()> cancelled) {
    // A step of the job the GUI thread acts for reuses that hold if it is still the link's. Such a
    // step gets no new id; it is renamed and started at once.
    if (LinkHold mine = acting_.lock(); mine && Holds(mine)) {
        {
            std::lock_guard lock(mutex_);
            queue_.Rename(mine->id(), kind, name);
        }
        start(mine);
        return LinkTake::Started;
    }
    int id = 0;
    LinkQueue::Answer answer;
    {
        std::lock_guard lock(mutex_);
        // Ids start at 1, so 0 can mean "none" in Release and in a thread's binding.
        id = ++next_id_;
        answer = queue_.Ask(id, kind, name);
        // Waiting callbacks are stored under the same lock as the Ask, so a release on another
        // thread always finds them. `cancelled` is kept only for waiting jobs.
        if (answer == LinkQueue::Answer::Waiting) pending_[id] = {std::move(start), std::move(cancelled)};
    }
    if (answer == LinkQueue::Answer::Refused) return LinkTake::Refused;
    if (answer == LinkQueue::Answer::Waiting) return LinkTake::Waiting;
    // If `start` keeps no copy of the hold, the token dies when `start` returns, and the link
    // passes straight to the next waiting job.
    auto hold = std::make_shared<LinkHoldToken>(*this, id);
    LinkActing acting(*this, hold);
    start(std::move(hold));
    return LinkTake::Started;
}

QString LinkOwner::HolderName() {
    std::lock_guard lock(mutex_);
    const auto holder = queue_.Holder();
    return holder ? holder->name : QString();
}

std::optional<LinkJob> LinkOwner::HolderKind() {
    std::lock_guard lock(mutex_);
    const auto holder = queue_.Holder();
    return holder ? std::optional<LinkJob>(holder->kind) : std::nullopt;
}

bool LinkOwner::PumpMayRead() {
    std::lock_guard lock(mutex_);
    const auto holder = queue_.Holder();
    return !holder || LinkJobLeavesReplies(holder->kind);
}

std::optional<LinkQueue::Turn> LinkOwner::OtherHolder(const LinkHold& mine) {
    // Read before the lock, so this copy is destroyed after the unlock. If it were the last copy,
    // its release would take `mutex_` again.
    const LinkHold acting = Acting();
    std::lock_guard lock(mutex_);
    const auto holder = queue_.Holder();
    if (!holder) return std::nullopt;
    for (const LinkHold& own : {acting, mine})
        if (own && own->id() == holder->id) return std::nullopt;
    return holder;
}

namespace {
// The thread's bound hold (LinkSendsFor): 0 for none.
thread_local int t_sends_for = 0;

// With no mutex the lock owns nothing, so an owner built without the link's locks skips them.
std::unique_lock<std::mutex> LockIf(std::mutex* m) {
    return m ? std::unique_lock<std::mutex>(*m) : std::unique_lock<std::mutex>();
}
}  // namespace

// Locks are taken in the order send, read, then `mutex_`, the same order as FreeAll. The next job
// starts only after all three are released, since it may send or read.
void LinkOwner::Revoke(const LinkHold& hold) {
    if (!hold) return;
    int next = 0;
    {
        const auto sends = LockIf(send_lock_);
        const auto reads = LockIf(read_lock_);
        std::lock_guard lock(mutex_);
        next = queue_.Release(hold->id());
    }
    StartNext(next);
}

// Nothing starts here. Tokens destroyed later find no holder, and their release returns 0.
void LinkOwner::FreeAll() {
    const auto sends = LockIf(send_lock_);
    const auto reads = LockIf(read_lock_);
    std::lock_guard lock(mutex_);
    queue_.Clear();
    pending_.clear();
}

bool LinkOwner::HoldsId(int id) {
    std::lock_guard lock(mutex_);
    const auto holder = queue_.Holder();
    return holder && holder->id == id;
}

// The outer binding is saved and restored, so these scopes nest. An empty hold leaves the outer
// binding in force.
LinkSendsFor::LinkSendsFor(const LinkHold& hold) : before_(t_sends_for) {
    if (hold) t_sends_for = hold->id();
}

LinkSendsFor::~LinkSendsFor() { t_sends_for = before_; }

// After Revoke or FreeAll the bound id is no longer the holder, so the bound thread's check fails.
bool LinkMaySend(LinkOwner& owner) { return t_sends_for == 0 || owner.HoldsId(t_sends_for); }

bool LinkRevoked(LinkOwner& owner) { return !LinkMaySend(owner); }

int LinkBoundHold() { return t_sends_for; }

bool LinkOwner::Held() {
    std::lock_guard lock(mutex_);
    return queue_.Holder().has_value();
}

bool LinkOwner::Holds(const LinkHold& hold) {
    if (!hold) return false;
    std::lock_guard lock(mutex_);
    const auto holder = queue_.Holder();
    return holder && holder->id == hold->id();
}

// Ids are gathered first because Release erases from the deque being walked. Callbacks run after
// the unlock so they may call the owner again. Waiting jobs without `cancelled` stay queued.
void LinkOwner::CancelWaiting() {
    std::vector<std::function<void()>> said;
    {
        std::lock_guard lock(mutex_);
        std::vector<int> ids;
        for (const LinkQueue::Turn& t : queue_.Waiting()) {
            auto it = pending_.find(t.id);
            if (it != pending_.end() && it->second.cancelled) ids.push_back(t.id);
        }
        for (int id : ids) {
            queue_.Release(id);
            said.push_back(std::move(pending_[id].cancelled));
            pending_.erase(id);
        }
    }
    for (const auto& say : said) say();
}

// Releasing waiting ids never changes the holder, so no job starts here.
void LinkOwner::DropWaiting() {
    std::lock_guard lock(mutex_);
    std::vector<int> ids;
    for (const LinkQueue::Turn& t : queue_.Waiting()) ids.push_back(t.id);
    for (int id : ids) queue_.Release(id);
    pending_.clear();
}

void LinkOwner::Released(int id) {
    int next = 0;
    {
        std::lock_guard lock(mutex_);
        next = queue_.Release(id);
    }
    StartNext(next);
}

// With `post` set, the next job starts on the GUI thread after what is queued there; without it,
// it starts at once on the releasing thread.
void LinkOwner::StartNext(int next) {
    if (next == 0) return;
    if (post) post([this, next] { StartHeld(next); });
    else StartHeld(next);
}

// The pending entry may be gone (cleared meanwhile). The token is then made and dropped at once,
// so the link moves on or, when the queue was cleared, nothing happens.
void LinkOwner::StartHeld(int id) {
    Pending job;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(id);
        if (it != pending_.end()) {
            job = std::move(it->second);
            pending_.erase(it);
        }
    }
    auto hold = std::make_shared<LinkHoldToken>(*this, id);
    LinkActing acting(*this, hold);
    if (job.start) job.start(std::move(hold));
}

// Only a weak reference is kept, so acting for a job never keeps its link held.
LinkActing::LinkActing(LinkOwner& owner, const LinkHold& hold) : owner_(owner), before_(owner.acting_) {
    owner_.acting_ = hold;
}

LinkActing::~LinkActing() { owner_.acting_ = before_; }
