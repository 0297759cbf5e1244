#pragma once
// Drop-down list items keep their exact ACP bytes beside the text they show.
#include <QComboBox>
#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace shell {

// Adding items never changes the selection: a list without one keeps none.
// The same for many items at once: the list changes once, not once per item.
void AppendComboItems(QComboBox* combo, const std::vector<std::string>& acps, platform::CodePage cp);
void InsertComboItem(QComboBox* combo, int position, const std::string& acp, platform::CodePage cp);
std::string ComboItem(const QComboBox* combo, int position);
std::vector<std::string> ComboItems(const QComboBox* combo);
// The selected item's bytes, or empty when nothing is selected.
std::string ComboSelectedText(const QComboBox* combo);

// ACP <-> QString at the edge.
QString AcpToQString(const std::string& acp, platform::CodePage cp);
std::string QStringToAcp(const QString& text, platform::CodePage cp);

}  // namespace shell
