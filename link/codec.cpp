/*
 * Turns command text into bytes for the board, and reply bytes into text for the terminal, with no
 * I/O of its own. A command goes through the Windows-1252 encoder, and in Telnet mode gets a NUL
 * after each CR; reply chunks lose their NULs before decoding. TelnetFilter starts fresh on every
 * call. TelnetStripCommands keeps its place in a caller-owned TelnetScan, so a command split
 * across two reads is still taken out.
 */
#include "link/codec.h"

#include "link/link_ids.h"
#include "platform/cp1252.h"

namespace {
constexpr unsigned char kIac = 0xFF;
constexpr unsigned char kDo = 0xFD;
constexpr unsigned char kDont = 0xFE;
constexpr char kCr = '\r';
}  // namespace

QByteArray LowBytes(const QString& text) {
    // The buffer starts uninitialized because the loop writes every index.
    QByteArray out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i].unicode() & 0xFF);
    return out;
}

QByteArray EncodeCommand(const QString& command, bool telnet) {
    // Windows-1252 is one byte per character, so the byte count stays the
    // character count.
    const QByteArray plain = cp1252_encode(command);
    // Without Telnet or without a CR the encoded bytes go out as they are; in Telnet mode "a\rb"
    // becomes 61 0D 00 62.
    if (!telnet || !plain.contains(kCr)) return plain;
    QByteArray out;
    // The worst case is a command made only of CRs, which doubles in size.
    out.reserve(plain.size() * 2);
    for (char c : plain) {
        out.append(c);
        if (c == kCr) out.append('\0');
    }
    return out;
}

QString DecodeReplyChunk(const char* bytes, int count, bool telnet) {
    QByteArray kept;
    kept.reserve(count);
    // NULs go before decoding, so a Telnet CR NUL line end arrives as a lone CR.
    for (int i = 0; i < count; ++i)
        if (bytes[i] != '\0') kept.append(bytes[i]);
    if (telnet) return QString::fromLatin1(kept);
    return cp1252_decode(kept);
}

bool TelnetDetect(const char* bytes, int count) {
    // Only the bytes before the first zero are searched: FF 00 FD does not count as a Telnet
    // request.
    int end = 0;
    while (end < count && bytes[end] != '\0') ++end;
    auto has_pair = [&](unsigned char second) {
        for (int i = 0; i + 1 < end; ++i)
            if (static_cast<unsigned char>(bytes[i]) == kIac && static_cast<unsigned char>(bytes[i + 1]) == second)
                return true;
        return false;
    };
    return has_pair(kDo) || has_pair(kDont);
}

QString TelnetFilter(const char* bytes, int count) {
    QString out;
    out.reserve(count);
    unsigned char previous = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        // A dropped FF still becomes the previous byte, so FF FF FF gives a single FF.
        const bool drop = b == 0 || (b == kIac && previous == kIac);
        previous = b;
        if (!drop) out.append(QChar(b));
    }
    return out;
}

QString TelnetStripCommands(TelnetScan& scan, const char* bytes, int count) {
    constexpr unsigned char kSb = 0xFA, kSe = 0xF0, kWill = 0xFB;
    QString out;
    out.reserve(count);
    auto pass = [&](unsigned char b) {
        if (b == 0) return;
        // previousFF stays set while FFs keep being dropped, so a run of FFs passes only one.
        if (b == kIac && scan.previousFF) return;
        scan.previousFF = b == kIac;
        out.append(QChar(b));
    };
    for (int i = 0; i < count; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        switch (scan.step) {
        case TelnetScan::Data:
            if (b == kIac && !scan.previousFF)
                scan.step = TelnetScan::Command;
            else
                pass(b);
            break;
        case TelnetScan::Command:
            // The step returns to Data first; each branch below only overrides it when more bytes
            // belong to the command.
            scan.step = TelnetScan::Data;
            if (b == kIac) {
                pass(kIac);  // IAC IAC: the data byte FF
            } else if (b >= kWill) {
                scan.step = TelnetScan::Option;
            } else if (b == kSb) {
                scan.step = TelnetScan::Sub;
            } else if (b < kSe) {
                pass(kIac);  // not a command: the FF is data
                pass(b);
            }
            // any other command (SE, NOP, GA ...) is two bytes long
            break;
        case TelnetScan::Option: scan.step = TelnetScan::Data; break;
        case TelnetScan::Sub:
            // Inside a subnegotiation every byte is dropped until an IAC; an IAC that is not
            // followed by SE returns to Sub.
            if (b == kIac) scan.step = TelnetScan::SubCommand;
            break;
        case TelnetScan::SubCommand: scan.step = b == kSe ? TelnetScan::Data : TelnetScan::Sub; break;
        }
    }
    return out;
}

const QByteArray& TelnetReply() {
    static const QByteArray reply("\xFF\xFB\x03\xFF\xFE\x22\xFF\xFC\x22\x00", TelnetReplySize);
    return reply;
}

QString HexBytesLine(const char* bytes, int count) {
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(count * 3);
    for (int i = 0; i < count; ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        // The high nibble comes first: 0x3E gives "3E ".
        out.append(QChar(digits[b >> 4]));
        out.append(QChar(digits[b & 0x0F]));
        out.append(u' ');
    }
    return out;
}

QString TrimReplyEnd(QString reply) {
    // At most two characters are cut: "ok\r\n\n" becomes "ok\r".
    for (int i = 0; i < 2 && !reply.isEmpty(); ++i) {
        const QChar last = reply.back();
        if (last != u'\r' && last != u'\n') break;
        reply.chop(1);
    }
    return reply;
}
