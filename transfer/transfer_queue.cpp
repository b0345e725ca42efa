// The upload and download queues.
#include "transfer/transfer_queue.h"

TransferQueueState& Queues() {
    static TransferQueueState state;
    return state;
}

void RunUploadQueue(const QString&, int) {}
void RunDownloadQueue(const QString&) {}
void ProcessTransferFile(const QString&, int) {}
