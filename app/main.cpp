// The program's entry: the Qt application in place of the system's window and graphics
// set-up, then the program manager, the services and the run.
#include <QApplication>

#include "app/program_entry.h"
#include "core/program_mgr.h"
#include "platform/memory.h"

int main(int argc, char** argv) {
    // Before the toolkit starts its threads: a heap that one of them made before would stay in
    // use by the threads that come later (InstallProgramHooks sets the same for the tests).
    platform::KeepBlockMemory();
    QApplication application(argc, argv);
    int32_t code = 0;
    {
        KoProgramMgr manager;
        GlobalProgramMgr = &manager;
        InstallProgramHooks();
        RegisterProgramInterfaces(KoProgramInfo::Instance().GetInstance());
        code = RunApplication();
        // The manager releases the services here, every service before those it depends on.
    }
    GlobalProgramMgr = nullptr;
    // The stores are written as their services go: what failed there is told now.
    ShowStoreNoticesLeft();
    return ProcessExitStatus(code);
}
