// Stopping the program upload through its abort flag (Esc, Ctrl+C and Ctrl+Z
// from the keys); a device check that is asking the board and a flash store
// that is typing a program in end too.
#include "filemanager/flash_store.h"
#include "platform/jobs.h"
#include "shell/device_spec_gui.h"
#include "shell/typing.h"

bool StopUpload() {
    TransferJob& job = Jobs().SourceUploadJob;
    const bool stopped = JobRunning(job) && job.abort;
    if (stopped) job.abort->store(1);
    AbortDeviceCheck();
    AbortFlashStore();
    return stopped;
}
