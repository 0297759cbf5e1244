#pragma once
// Drop-down list items keep their exact ACP bytes beside the text they show.
#include <QComboBox>
#include <string>
#include <vector>

void AppendComboItem(QComboBox* combo, const std::string& acp);
// The same for many items at once: the list changes once, not once per item.
void AppendComboItems(QComboBox* combo, const std::vector<std::string>& acps);
void InsertComboItem(QComboBox* combo, int position, const std::string& acp);
std::string ComboItem(const QComboBox* combo, int position);
std::vector<std::string> ComboItems(const QComboBox* combo);
// The selected item's bytes, or empty when nothing is selected.
std::string ComboSelectedText(const QComboBox* combo);
