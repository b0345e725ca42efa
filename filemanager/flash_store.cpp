// The flash-slot and library store.
#include "filemanager/flash_store.h"

void StoreToFlashOrLibrary(const QString&, int) {}
void OnCopyToFlash() {}
void OnLibraryStore() {}
void OnDeviceListClickForStore(int) {}
