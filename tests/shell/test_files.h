/*
 * Reading yields a marker text when the file cannot be opened, while writing asserts that the open
 * succeeds.
 */
#pragma once
// Whole-file reads and writes for the settings tests.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // This fatal assertion returns from WriteFile only, so the calling test keeps running after a
    // failed open.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
