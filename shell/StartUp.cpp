// Start-up: the installation checks, the profile file and the first page, then the
// window's texts.
#include "shell/MainForm.h"

namespace shell {

void TForm1::FormCreate() {
    // Runs under the guard: a failure shows the failure box and leaves the window as far
    // as it got.
    if (!FPages.CheckInstallation()) {
        FHost.RequestEnd();
        return;
    }
    FHost.Dispatching("LoadProfileFile");
    LoadProfileFile();
    FHost.Dispatching("FillCardList");
    FillCardList();
    FHost.Dispatching("LoadEasyPage");
    LoadEasyPage();
    SetActivePageByProgram(TabSheetEasy);

    SetCaptions();
}

}  // namespace shell
