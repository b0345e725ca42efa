#pragma once
// Archives made by the tests themselves: zip and tar (plain, gzip, bzip2, xz)
// through libarchive's writer, and hand-built tar headers for what no honest
// writer produces (a size the data does not back up).
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

struct MadeEntry {
    enum Kind { File, Folder, Symlink };
    std::string path;
    Kind kind = File;
    std::string data;    // file contents, or the symlink's target
};

// format: "zip", "tar", "tar.gz", "tar.bz2" or "tar.xz".
void MakeArchive(const QString& file, const std::string& format, const std::vector<MadeEntry>& entries);

// One ustar header (typeflag '0' file, '5' folder, '2' symlink) declaring
// `declared_size`, followed by `data` padded to whole 512-byte blocks.
QByteArray RawTarEntry(const std::string& name, int64_t declared_size, char typeflag,
                       const QByteArray& data = {});
// The two zero blocks that end a tar archive.
QByteArray RawTarEnd();
void WriteBytes(const QString& file, const QByteArray& bytes);
