// Page operations whose files are not part of the build yet. Each group goes away when
// its file joins quill_form and defines the matching QUILL_HAVE_... .
#include "shell/MainForm.h"

#ifndef QUILL_HAVE_EASY_PAGE
void TForm1::LoadProfileFile() {}
int TForm1::FindProfileIndex(const std::string&) const { return -1; }
void TForm1::FillCardList() {}
void TForm1::LoadEasyPage() {}
void TForm1::ApplyEasyPage() {}
#endif

#ifndef QUILL_HAVE_DETAIL_PAGE
void TForm1::LoadDetailPage() {}
void TForm1::ApplyDetailPage() {}
#endif

#ifndef QUILL_HAVE_RESET
void TForm1::BtnResetClick() {}
#endif

#ifndef QUILL_HAVE_MODE_PAGE
void TForm1::LoadModePage() {}
void TForm1::ApplyModePage() {}
#endif
