// Test archives written with libarchive or by hand.
#include "tests/platform/archive_maker.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

// Any format string other than the five listed throws invalid_argument before a file is opened.
void MakeArchive(const QString& file, const std::string& format, const std::vector<MadeEntry>& entries) {
    archive* w = archive_write_new();
    if (format == "zip") {
        archive_write_set_format_zip(w);
    } else {
        archive_write_set_format_pax_restricted(w);
        if (format == "tar.gz") archive_write_add_filter_gzip(w);
        else if (format == "tar.bz2") archive_write_add_filter_bzip2(w);
        else if (format == "tar.xz") archive_write_add_filter_xz(w);
        else if (format != "tar") throw std::invalid_argument(format);
    }
    // libarchive takes the path as local 8-bit bytes.
    const QByteArray name = QFile::encodeName(file);
    if (archive_write_open_filename(w, name.constData()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(w));
    for (const MadeEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        // Every entry gets mode 0644, folders and symlinks included.
        archive_entry_set_perm(entry, 0644);
        switch (e.kind) {
        case MadeEntry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
            break;
        case MadeEntry::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_size(entry, 0);
            break;
        case MadeEntry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            // The symlink target comes from data, and with size 0 no body follows the header.
            archive_entry_set_symlink(entry, e.data.c_str());
            archive_entry_set_size(entry, 0);
            break;
        }
        if (archive_write_header(w, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(w));
        // The header already promised data.size() bytes, so an empty file writes no body.
        if (e.kind == MadeEntry::File && !e.data.empty()) archive_write_data(w, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(w);
    archive_write_free(w);
}

// declared_size goes into the header as given and does not depend on data, so a header can claim
// more bytes than follow it.
QByteArray RawTarEntry(const std::string& name, int64_t declared_size, char typeflag, const QByteArray& data) {
    QByteArray header(512, '\0');
    std::memcpy(header.data(), name.data(), std::min<size_t>(name.size(), 100));
    // Writes width-1 zero-padded octal digits and a NUL; the size field gets 11 digits, so 5
    // becomes 00000000005.
    auto octal = [&](int offset, int width, long long value) {
        std::snprintf(header.data() + offset, width, "%0*llo", width - 1, value);
    };
    octal(100, 8, 0644);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, declared_size);
    octal(136, 12, 0);
    header[156] = typeflag;
    std::memcpy(header.data() + 257, "ustar\0" "00", 8);
    // The checksum is summed with its own field as eight spaces, then written as six octal digits
    // and a NUL, which leaves the eighth byte a space.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    QByteArray out = header + data;
    // Pads to a whole block: 1000 bytes get 24 zeros, 5 bytes get 507, and 0 bytes get none.
    out.append(QByteArray((512 - data.size() % 512) % 512, '\0'));
    return out;
}

QByteArray RawTarEnd() { return QByteArray(1024, '\0'); }

// Throws if the file cannot be opened or the write comes up short.
void WriteBytes(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
}
