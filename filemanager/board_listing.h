#pragma once
// The board's file listings and flash-slot lists, read as text: collecting a
// reply, filtering it into list lines, and taking a name, a size, a slot or a
// folder out of one line. Pure: no link, no window, no clock.
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>

// What a listing needs to know of the current device family (filled from
// its DeviceFamily row).
struct ListingFamily {
    QString filesCMD;     // the listing command: "files", "ls" or empty
    int64_t fnstart = 0;  // column where a file name starts; 0 = first word
    int64_t flash = 0;    // 1 = the board has flash slots and a library
};

// How far a collection may go: past either bound it ends, and the list is
// marked incomplete. Both lie far above a folder of a few thousand files
// (about 45 characters each) on the slowest link.
struct ListingLimits {
    qsizetype maxChars = 8 * 1024 * 1024;
    int64_t maxMs = 30LL * 60 * 1000;
    int silentPolls = 100;  // 50 ms polls without data: about five seconds
};

// Collects the board's reply to a command just sent, as its bytes arrive.
// The caller reads whatever is waiting and hands it over at once; when a
// wait of 50 ms brings nothing it reports an idle poll.
class ListingCollector {
public:
    // Why the collection ended.
    enum class End {
        Running,
        Summary,    // the board's summary line closed the listing
        Silence,    // five seconds without data (whole only with the prompt at the end)
        SizeLimit,  // more text than ListingLimits::maxChars
        Prompt,     // a reply without a summary ended with the board's prompt
    };

    // `command` is the command sent; only for "files" is its "> files" echo,
    // and everything before it, dropped while the reply comes in.
    explicit ListingCollector(QString command, ListingLimits limits = {});

    struct Step {
        bool sendBlank = false;  // the board waits at "PRESS ANY KEY": send one blank
        bool done = false;       // the collection is over
    };
    // A read that brought bytes: one character per byte, NUL bytes right
    // after a line end (or at the start) dropped.
    // A page prompt is answered and the summary seen as soon as they arrive.
    Step AddData(QByteArrayView bytes);
    // A wait of 50 ms that brought nothing.
    Step IdlePoll();
    // For a list, with or without a summary line: it ends at the first
    // quiet poll after the board's prompt that follows the echo of the
    // command, not after five seconds (a board that answers its listing
    // command with an error has no summary to give). A prompt before the
    // echo is an older command's.
    void EndAtPrompt() { endAtPrompt_ = true; }

    const QString& text() const { return text_; }
    End end() const { return end_; }
    // The text ends with the board's prompt: the board finished what it printed.
    bool endsWithPrompt() const;
    // "Timeout N" lines (gaps of two or more empty reads) not yet taken.
    QStringList TakeLines();

private:
    bool answerPagePrompt(bool idle);
    bool summaryStands(bool idle);
    void findEcho();
    bool promptAfterEcho() const;

    QString command_;
    ListingLimits limits_;
    QString text_;
    QStringList lines_;
    End end_ = End::Running;
    int idle_ = 0;
    bool echoFound_ = false;
    bool afterLineEnd_ = true;  // a NUL here is padding
    qsizetype echoSearchFrom_ = 0;
    qsizetype summaryScanFrom_ = 0;
    qsizetype summaryEnd_ = -1;   // end of a complete summary-shaped line, -1: none yet
    qsizetype answeredUpTo_ = 0;  // "PRESS ANY KEY" before here was answered
    bool endAtPrompt_ = false;
    qsizetype echoEnd_ = -1;       // where the echoed command's line ends, -1: not seen yet
    qsizetype echoScanFrom_ = 0;
};

struct ListingReply {
    QStringList lines;     // board list lines, as received (leading blanks kept)
    QStringList errors;    // the board's error lines, in order, without escape sequences
    QStringList printed;   // the summary, for the terminal
    bool summary = false;  // the summary came: bring the file manager forward
    bool cut = false;      // more lines than the cap: the rest is left out
};

// The most lines the board list takes: far above a folder of a few
// thousand files, and few enough that the window fills them at once.
constexpr qsizetype ListingLinesMax = 10000;

// Splits a collected file-list reply into lines (CR LF, CR and LF all end a
// line; the text after the last line end, the prompt, is left out) and keeps
// the lines that belong in the board list, the first `maxLines` of them
// (what follows, errors and summary included, is left out: `cut`).
ListingReply FilterListingReply(const QString& text, const ListingFamily& family,
                                qsizetype maxLines = ListingLinesMax);

// The summary in its own shape, the whole line: "N directory|directories,
// M file|files", optionally ", X bytes free" (blanks and colour sequences
// before it allowed). A file named like it is no summary: its line starts
// with the file's time, size or folder mark.
bool IsListingSummaryLine(QStringView line);
// A line that names a folder: "<DIR>" (any letter case) in the folder
// mark's column: the line's first field when fnstart > 0 ("   <DIR>  GAMES"),
// its last field when fnstart is 0 ("GAMES <DIR>").
bool IsListingFolderLine(QStringView line, int64_t fnstart);
// A line that names a file: not a folder, and for fnstart c > 0 a name
// starts at column c with a blank right before it and a digit (its size)
// somewhere before that; for fnstart 0 (the name first) the name, blanks
// inside it included, then its size as the last field, or the name alone
// as the only field, and no path. Drive lines, wrapped name tails and
// other text do not qualify.
bool IsListingFileLine(QStringView line, int64_t fnstart);

// The name that "Load" and the drive copies use: a folder's line without
// "<DIR>"; a file's name from the family's name column (fnstart 0: all
// before the size). Empty when the line names nothing.
QString ListingName(QStringView line, int64_t fnstart);

struct DownloadEntry {
    QString name;
    int64_t size = -1;  // -1 when the listing shows no number there
};
// The name and size that "<<<" and "Edit" fetch: a file line's name as for
// ListingName; its size the last word before the name column (fnstart 0:
// the line's last field). Nothing for folders and lines that name no file.
std::optional<DownloadEntry> ListingDownloadEntry(QStringView line, int64_t fnstart);

// A file line (fnstart c > 0) whose name starts or ends with a blank: the
// name column holds a blank, or the line ends in one. The trimmed name the
// rules above give is then not the board's own name.
bool ListingNameIsPadded(QStringView line, int64_t fnstart);

// The name "Del" removes: a folder's line without "<DIR>"; a file's name
// from its column, only when fnstart is 2 or more. Empty: nothing to delete.
QString ListingDeletionTarget(QStringView line, int64_t fnstart);

// The folder a double click enters: ".." itself, or a folder line's name;
// empty for anything else.
QString ListingFolderTarget(QStringView line, int64_t fnstart);

// Which drive the listing shows, from its lines in order: the first holding
// "A:" or "B:" decides. Keep: no lines at all (the drive buttons stay as
// they are); None: lines, but no drive named.
enum class ListedDrive { Keep, None, A, B };
ListedDrive ListingDrive(const QStringList& lines);

// An item of the program view: item 0 is the current program, item k a flash
// slot or the library. The slot number comes from the line's own "Slot n"
// text; the position stands in only for a line without one.
struct FlashItem {
    enum Kind { None, CurrentProgram, Slot, Library };  // None: no such item
    Kind kind = None;
    int slot = 0;
};
FlashItem FlashItemForLine(const QStringList& lines, int index);
// The line itself says the library is in its slot ("in use: Library" after
// its slot number, or anywhere in a line without one).
bool FlashLineIsLibrary(QStringView line);
// The highest slot number the lines name themselves; 0 when none names one.
int FlashSlotCount(const QStringList& lines);

// A program listing collected after `command` ("list all", "flash list 2",
// "LIBRARY LIST ALL"), without the echoed command and the prompt after it.
// `complete` says whether the prompt was there, that is whether the board
// finished the listing before the collection ended.
struct CleanedListing {
    QString text;
    bool complete = false;
};
CleanedListing CleanProgramListing(const QString& collected, const QString& command);
