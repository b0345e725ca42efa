#pragma once
// Who may talk to the board: one job holds the link at a time. A job asked
// for while another holds it waits behind it in the order asked, or is
// refused with a line naming the holder, by its kind. A hold is scope-bound
// and shared: the job's workers and its later steps keep copies, and the
// link is given back when the last copy goes, on whatever path; the next job
// waiting then starts on the GUI thread.
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

// The kinds of jobs that use the link. The kind decides what a job asked for
// while the link is held does (LinkJobWaits).
enum class LinkJob {
    ProgramUpload,
    FlashStore,
    XmodemUpload,
    XmodemDownload,
    UploadList,    // the upload queue's items and their steps
    DownloadList,  // the download queue's items and their steps
    BoardList,     // the file manager's board list and its commands
    BoardButton,   // a board-side button of the file manager
    Opening,       // the file manager's opening and closing steps
    DeviceCheck,
    ReplyKey,      // the keys and macros whose replies are printed, while any waits
    Paste,         // "Paste text" and "Paste text slowly", for their whole run
    HandOver,      // a file handed over by a second start
    Drop,          // files or text dropped on the window
    Firmware,
};

// Drops, hand-overs and the file manager's opening and closing wait for the
// link; every other job is refused while another holds it.
bool LinkJobWaits(LinkJob kind);
// A job that only writes (a paste, the reply keys): the board's bytes meanwhile
// are the terminal's, and the receive pump goes on reading them.
bool LinkJobLeavesReplies(LinkJob kind);

// "A file transfer is using the link": the holder's name starts the line.
QString LinkBusyLine(const QString& holder, const QString& doing = QStringLiteral("using the link"));

// The decisions, without threads or calls: the holder and the jobs waiting,
// each known by a number.
class LinkQueue {
public:
    enum class Answer { Granted, Waiting, Refused };
    struct Turn {
        int id = 0;
        LinkJob kind = LinkJob::ProgramUpload;
        QString name;
    };

    // A job asks for the link.
    Answer Ask(int id, LinkJob kind, const QString& name);
    // The holder goes on with a step of another kind (a hand-over's program
    // upload): the messages name that from now on.
    void Rename(int id, LinkJob kind, const QString& name);
    // The job gives the link back, or leaves the queue if it still waits.
    // Returns the job that holds the link now (the first that waited), or 0.
    int Release(int id);
    // No holder and nothing waiting (the end of the program).
    void Clear();
    std::optional<Turn> Holder() const { return holder_; }
    const std::deque<Turn>& Waiting() const { return waiting_; }

private:
    std::optional<Turn> holder_;
    std::deque<Turn> waiting_;
};

class LinkOwner;

// One job's hold on the link; the link is given back when the last copy goes.
class LinkHoldToken {
public:
    LinkHoldToken(LinkOwner& owner, int id) : owner_(owner), id_(id) {}
    ~LinkHoldToken();
    int id() const { return id_; }
    LinkHoldToken(const LinkHoldToken&) = delete;
    LinkHoldToken& operator=(const LinkHoldToken&) = delete;

private:
    LinkOwner& owner_;
    int id_;
};
using LinkHold = std::shared_ptr<LinkHoldToken>;

// What TakeLink did with the job.
enum class LinkTake {
    Started,  // `start` ran with the hold
    Waiting,  // `start` runs once the jobs before it have given the link back
    Refused,  // nothing ran; LinkHolderName names who holds the link
};

class LinkOwner {
public:
    // `send_lock`, `read_lock`: the link's send and read locks (see Revoke);
    // none for an owner on its own (tests).
    explicit LinkOwner(std::mutex* send_lock = nullptr, std::mutex* read_lock = nullptr)
        : send_lock_(send_lock), read_lock_(read_lock) {}

    // Runs a call on the GUI thread after what is queued there (the program
    // sets PostGuiCall; empty: at once).
    std::function<void(std::function<void()>)> post;

    // GUI thread. A job of `kind` called `name` ("the program upload") asks
    // for the link. Code that runs for the holder (inside `start`, or under
    // a LinkActing) gets a copy of its hold at once: a job's own steps never
    // wait for it, and the holder is known by the step's kind and name. Abort may drop a waiting job that has `cancelled`, which
    // then runs in its place.
    LinkTake Take(LinkJob kind, const QString& name, std::function<void(LinkHold)> start,
                  std::function<void()> cancelled = {});
    // The holder's name ("" when the link is free); any thread.
    QString HolderName();
    std::optional<LinkJob> HolderKind();
    // The holder's kind lets the receive pump read (LinkJobLeavesReplies), or
    // the link is free; any thread.
    bool PumpMayRead();
    bool Held();
    // GUI thread: the job holding the link when it is neither the job the GUI
    // thread acts for now nor the one holding `mine`; otherwise none. What
    // is asked for outside a job is refused or waits while this is set.
    std::optional<LinkQueue::Turn> OtherHolder(const LinkHold& mine = {});
    bool HeldByOther(const LinkHold& mine = {}) { return OtherHolder(mine).has_value(); }
    // A worker given up on keeps its copy of `hold` but no longer the link:
    // it is given back now (the worker's own checks then fail). Taken under
    // the send and read locks: a send or read of a thread bound to `hold`
    // (LinkSendsFor) that is under way ends first, and none is made after;
    // its claim on the reader keeps nobody out any more.
    void Revoke(const LinkHold& hold);
    // Shutdown, once every job was asked to stop and its worker has ended or
    // was given up on (and revoked): the link is free again, whoever still
    // keeps a copy of a hold (the GUI thread's copies of a job that never
    // saw its end), and the jobs still waiting are dropped without a word.
    // Under the send and read locks, as Revoke.
    void FreeAll();
    // True when `hold` is the hold the link is held under now.
    bool Holds(const LinkHold& hold);
    // The same for a hold known by its number (LinkSendsFor).
    bool HoldsId(int id);
    // The hold of the job the GUI thread acts for now (inside `start` or a
    // LinkActing), or none.
    LinkHold Acting() const { return acting_.lock(); }
    // Abort: waiting jobs that have `cancelled` leave the queue, each saying
    // so through it.
    void CancelWaiting();
    // Drops every waiting job without a word (shutdown, tests).
    void DropWaiting();

private:
    friend class LinkHoldToken;
    friend class LinkActing;
    struct Pending {
        std::function<void(LinkHold)> start;
        std::function<void()> cancelled;
    };
    void Released(int id);
    void StartNext(int next);
    void StartHeld(int id);

    std::mutex* send_lock_ = nullptr;
    std::mutex* read_lock_ = nullptr;
    std::mutex mutex_;
    LinkQueue queue_;
    std::unordered_map<int, Pending> pending_;
    int next_id_ = 0;
    std::weak_ptr<LinkHoldToken> acting_;  // GUI thread only
};

// GUI thread: for its lifetime, code here acts for the job of `hold` (a later
// step of a job that keeps its hold, run from a timer or an end event).
class LinkActing {
public:
    LinkActing(LinkOwner& owner, const LinkHold& hold);
    ~LinkActing();
    LinkActing(const LinkActing&) = delete;
    LinkActing& operator=(const LinkActing&) = delete;

private:
    LinkOwner& owner_;
    std::weak_ptr<LinkHoldToken> before_;
};

// For its lifetime, the calling thread (a job's worker) sends for `hold`: the
// link lets this thread's bytes out, and lets it read, only while `hold` is
// the link's hold. The link checks sends under its send lock, which Revoke
// and FreeAll take too, so a worker given up on sends nothing once they have
// returned, and never in the middle of the next job's bytes; its reads find
// no link, so that none of the next job's replies goes to it. An empty hold
// binds nothing.
class LinkSendsFor {
public:
    explicit LinkSendsFor(const LinkHold& hold);
    ~LinkSendsFor();
    LinkSendsFor(const LinkSendsFor&) = delete;
    LinkSendsFor& operator=(const LinkSendsFor&) = delete;

private:
    int before_;
};

// Under the send lock: whether the calling thread's bytes may go out now
// (true for a thread bound to no hold).
bool LinkMaySend(LinkOwner& owner);
// The calling thread is bound to a hold that is no longer the link's (a
// worker given up on): it may neither send nor read.
bool LinkRevoked(LinkOwner& owner);
// The number of the hold the calling thread is bound to; 0 for none.
int LinkBoundHold();
