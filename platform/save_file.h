#pragma once
// Files the program writes over: the bytes go to a temporary file in the
// target's folder and replace the target only when commit() succeeds, so a
// failed transfer never touches the user's existing file. A target that is a
// symbolic link is replaced by the new file; the link's target is never written.
#include <QByteArray>
#include <QString>

class SafeFile {
public:
    SafeFile();
    ~SafeFile();  // without commit() the temporary file is removed
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // False with a reason when the folder cannot take a new file.
    bool open(const QString& path, QString* why = nullptr);
    // Each write reaches the system at once, so a full disk shows here or in
    // commit(), never after it.
    bool write(const QByteArray& bytes, QString* why = nullptr);
    // Puts the finished file on disk and renames it over the target; fails
    // (with the write's reason) after any failed write, the target untouched.
    bool commit(QString* why = nullptr);
    // Drops what was written; the target stays as it was.
    void discard();

private:
    int fd_ = -1;
    int writeError_ = 0;    // the first failed write's errno; the file is incomplete
    QByteArray target_;     // local 8-bit path of the file to replace
    QByteArray temporary_;  // the file being written, beside the target
};

// The most of a file the program reads into memory to send or upload.
constexpr qint64 ReadFileMax = 16 * 1024 * 1024;

// A regular file whole, up to `cap` bytes; false with a reason for anything
// else (a FIFO, a device, a folder, a larger file). Never waits on the file.
bool ReadRegularFile(const QString& path, qint64 cap, QByteArray& out, QString* why = nullptr);
// The same with ReadFileMax as the cap.
bool ReadWholeFile(const QString& path, QByteArray& out, QString* why = nullptr);
