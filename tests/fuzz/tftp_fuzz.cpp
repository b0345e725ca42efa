// Datagrams from the network reach the TFTP state machine: any sequence of
// them, mixed with clock ticks and file blocks, must run without a crash,
// and the machine must keep its promises: a fetch writes at most 512 bytes
// at a time and acknowledges only what it wrote or the block before; a send
// numbers its DATA blocks one after the other and never sends one twice.
#include <QByteArray>

#include <cstddef>
#include <cstdint>

#include "transfer/tftp_protocol.h"

namespace {

constexpr uint32_t kBoard = 0x0A000002;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool put = data[0] & 1;
    TftpTransfer t(put ? TftpDirection::Put : TftpDirection::Get, kBoard, 69, 5000);
    int64_t now = 0;
    t.Start(QStringLiteral("FUZZ.BIN"), now);
    int64_t written = 0;
    uint16_t lastWritten = 0;
    uint16_t lastData = 0;
    size_t i = 1;
    while (i + 2 <= size) {
        const uint8_t op = data[i];
        const size_t want = size_t(data[i + 1]) * 4 + ((op >> 2) & 3);
        i += 2;
        const size_t len = want < size - i ? want : size - i;
        const char* bytes = reinterpret_cast<const char*>(data + i);
        const bool running = t.Status() == TftpStatus::Running;
        TftpStep step;
        switch (op & 3) {
        case 0: step = t.Received(kBoard, t.PeerPort(), bytes, int(len), now); i += len; break;
        case 1: step = t.Received((op & 0x80) ? kBoard + 1 : kBoard, uint16_t(2000 + (op >> 4)), bytes, int(len), now); i += len; break;
        case 2: now += int64_t(want) * 10; step = t.Tick(now); break;
        case 3: step = t.Block(QByteArray(bytes, int(len)), now); i += len; break;
        }
        if (!running) check(step.send.isEmpty() && step.write.isEmpty() && !step.needBlock);
        check(step.write.size() <= TftpBlockSize);
        if (step.send.isEmpty()) continue;
        const TftpPacket sent = ParseTftpPacket(step.send.constData(), int(step.send.size()));
        if (put) {
            check(sent.kind == TftpPacket::Data && step.write.isEmpty());
            check(sent.number == uint16_t(lastData + 1));
            lastData = sent.number;
        } else {
            check(sent.kind == TftpPacket::Ack);
            if (!step.write.isEmpty() || sent.number != lastWritten) {
                check(sent.number == uint16_t(lastWritten + 1));
                lastWritten = sent.number;
            }
            written += step.write.size();
        }
    }
    if (!put) check(written == t.Bytes());
    return 0;
}
