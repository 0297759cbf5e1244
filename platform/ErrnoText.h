#pragma once
// System errors (errno values) in the tool's own words: Japanese UTF-8, for the end of a
// message such as "ファイル X を開けません: ...". strerror would give English under the C
// locale and mix languages in one message; both programs take their reasons from here.
#include <string>

namespace platform {

// The reason for errno value error. A value the table does not know gives
// "システム エラー N" with its number.
std::string ErrnoText(int error);

}  // namespace platform
