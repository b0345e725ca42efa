// Stopping the program upload through its abort flag (Esc and Ctrl+Z from the keys).
#include "platform/jobs.h"
#include "shell/typing.h"

void StopUpload() {
    TransferJob& job = Jobs().SourceUploadJob;
    if (JobRunning(job) && job.abort) job.abort->store(1);
}
