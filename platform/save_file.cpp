#include "platform/save_file.h"

#include <QFile>
#include <QSaveFile>

SafeFile::SafeFile() = default;
SafeFile::~SafeFile() { discard(); }

bool SafeFile::open(const QString& path, QString* why) {
    discard();
    file_ = std::make_unique<QSaveFile>(path);
    // Never fall back to writing the target in place.
    file_->setDirectWriteFallback(false);
    if (file_->open(QIODevice::WriteOnly)) return true;
    if (why) *why = file_->errorString();
    file_.reset();
    return false;
}

bool SafeFile::write(const QByteArray& bytes, QString* why) {
    if (!file_) return false;
    if (bytes.isEmpty() || file_->write(bytes) == bytes.size()) return true;
    if (why) *why = file_->errorString();
    return false;
}

bool SafeFile::commit(QString* why) {
    if (!file_) return false;
    const bool ok = file_->commit();
    if (!ok && why) *why = file_->errorString();
    file_.reset();
    return ok;
}

void SafeFile::discard() {
    if (file_) file_->cancelWriting();
    file_.reset();  // an uncommitted QSaveFile removes its temporary file
}

bool ReadWholeFile(const QString& path, QByteArray& out, QString* why) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (why) *why = f.errorString();
        return false;
    }
    out = f.readAll();
    if (f.error() != QFile::NoError) {
        if (why) *why = f.errorString();
        return false;
    }
    return true;
}
