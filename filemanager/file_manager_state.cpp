// The file manager's process-wide record.
#include "filemanager/file_manager_state.h"

FileManagerState& FileManager() {
    static FileManagerState state;
    return state;
}
