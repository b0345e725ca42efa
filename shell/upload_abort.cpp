// Stopping the program upload through its abort flag (Esc and Ctrl+Z from
// the keys); a device check that is asking the board ends too.
#include "platform/jobs.h"
#include "shell/device_spec_gui.h"
#include "shell/typing.h"

void StopUpload() {
    TransferJob& job = Jobs().SourceUploadJob;
    if (JobRunning(job) && job.abort) job.abort->store(1);
    AbortDeviceCheck();
}
