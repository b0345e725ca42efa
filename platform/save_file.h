#pragma once
// Files the program writes over: the bytes go to a temporary file in the
// target's folder and replace the target only when commit() succeeds, so a
// failed transfer never touches the user's existing file.
#include <QByteArray>
#include <QString>

#include <memory>

class QSaveFile;

class SafeFile {
public:
    SafeFile();
    ~SafeFile();  // without commit() the temporary file is removed
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // False with a reason when the folder cannot take a new file.
    bool open(const QString& path, QString* why = nullptr);
    bool write(const QByteArray& bytes, QString* why = nullptr);
    // Renames the finished file over the target.
    bool commit(QString* why = nullptr);
    // Drops what was written; the target stays as it was.
    void discard();

private:
    std::unique_ptr<QSaveFile> file_;
};

// The whole file, or false with a reason.
bool ReadWholeFile(const QString& path, QByteArray& out, QString* why = nullptr);
