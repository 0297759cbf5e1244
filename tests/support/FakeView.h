#pragma once
// The window as the page operations see it, without a window: lists of bytes, flags, and
// every box recorded and answered.
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "pages/PageView.h"

namespace testing_support {

using pages::TCheckId;
using pages::TListId;

// The window as the operations see it: lists of bytes, flags, and every box recorded.
class FakeView : public pages::TPageView {
public:
    std::map<TListId, std::vector<std::string>> items;
    std::map<TListId, int> selected;
    std::map<TCheckId, bool> checked;
    std::vector<std::string> boxes;
    int answer = pages::kIdYes;
    bool closed = false;

    std::vector<std::string> Items(TListId list) const override {
        auto it = items.find(list);
        return it == items.end() ? std::vector<std::string>{} : it->second;
    }
    void AppendItems(TListId list, const std::vector<std::string>& more) override {
        items[list].insert(items[list].end(), more.begin(), more.end());
    }
    void InsertItem(TListId list, int position, const std::string& item) override {
        auto& v = items[list];
        v.insert(v.begin() + position, item);
    }
    int ItemIndex(TListId list) const override {
        auto it = selected.find(list);
        return it == selected.end() ? -1 : it->second;
    }
    void SetItemIndex(TListId list, int index) override { selected[list] = index; }
    // ASCII, case ignored: enough to see where equal names go.
    int CompareNames(const std::string& a, const std::string& b) const override {
        auto lower = [](std::string s) {
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        return lower(a).compare(lower(b));
    }
    bool Checked(TCheckId check) const override {
        auto it = checked.find(check);
        return it != checked.end() && it->second;
    }
    void SetChecked(TCheckId check, bool on) override { checked[check] = on; }
    int ShowMessageBox(const std::string& text, pages::TMsgKind, pages::TMsgButtons buttons) override {
        boxes.push_back(text);
        return buttons == pages::TMsgButtons::YesNo ? answer : pages::kIdOk;
    }
    void Close() override { closed = true; }
};

}  // namespace testing_support
