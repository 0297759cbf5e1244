#pragma once
// The window's controls are its own; tests and benchmarks are the user's hands and eyes on
// them and reach them through this one friend of TForm1.
#include "shell/MainForm.h"

namespace shell {
struct TForm1TestAccess {
    static Ui::TForm1& Controls(TForm1& form) { return form; }
    static void SetCaptions(TForm1& form) { form.SetCaptions(); }
};
}  // namespace shell

namespace testing_support {
inline Ui::TForm1& Controls(shell::TForm1& form) { return shell::TForm1TestAccess::Controls(form); }
}  // namespace testing_support
