#include "shell/skin_startup.h"

#include "core/ui_mgr.h"
#include "platform/window/message_box.h"
#include "resources/resource_texts.h"

bool KoInitializeSkins(IKoQueryInterface& mgr, const std::wstring& commandLine) {
    // A plain text search, as for every switch the start-up reads before the option parser.
    if (commandLine.find(kKoNativeSkinSwitch) != std::wstring::npos) return true;
    if (KoInterfaceRef<IKoUiMgr>(mgr).Get()->Initialize()) return true;
    win::MessageBox(nullptr, kTextProgramError.Load(), kTextProgramErrorCaption.Load(), win::MB_ICONWARNING);
    return false;
}
