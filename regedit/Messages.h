#pragma once
// Every fixed text quill-regedit shows: box titles and buttons, questions, usage, reports
// and error messages. UTF-8; "%s" marks where Format puts an argument.
#include <initializer_list>
#include <string>
#include <string_view>

namespace regedit {

// One id per text. The table in Messages.cpp lists them in this order; the build fails
// when a row is missing or out of place.
enum class Msg {
    // The program
    Title,
    Usage,
    AskImport,     // file
    Yes,
    No,
    Imported,      // file
    ImportFailed,  // file, error
    ProgramError,  // error
    AtLine,        // line number, message

    // Refusals of the store, by status
    StatusAccessDenied,
    StatusFileNotFound,
    StatusCantWrite,
    StatusBadDb,
    StatusKeyDeleted,
    StatusInvalidParameter,
    StatusNotReady,
    StatusNotSupported,
    StatusOther,  // status number

    // Reading and writing files
    FileCannotOpen,   // file, reason
    NotAFile,         // file
    FileCannotRead,   // file, reason
    FileTooLargeNamed,  // file
    FileCannotCreate,   // file, reason
    FileCannotWrite,    // file, reason
    ForeignLink,        // file

    // Decoding a file
    FileTooLarge,
    Utf16BigEndian,
    Utf16Invalid,
    FileTruncated,
    NulCharacter,
    NotARegFile,

    // Parsing a file
    BadLine,
    NotInCodePage,
    NoClosingBracket,
    TextAfterBracket,
    BadRoot,  // root name
    BadKeyName,
    RootDeletion,
    UnclosedQuote,
    BadEscape,
    ValueBeforeKey,
    ValueInDeletedKey,
    NoEquals,
    NoData,
    BadValue,
    TextAfterString,
    DwordTooLong,
    BadDword,
    TypeTooLarge,
    BadType,
    BadUtf16Data,
    HexEndsInComma,
    HexNoCommaBeforeContinuation,
    BadHex,
    HexTruncated,
    HexNoComma,
    HexByteTooLong,

    // Export
    TreeTooDeep,
    KeyNameUnwritable,    // key
    ValuesUnreadable,     // key, status
    KeyUnreadable,        // key, status
    SubkeysUnreadable,    // key, status
    KeyCannotOpen,        // key, status
    ValueNameUnwritable,  // key, value name
    ValueNotUnicode,      // key, value name
    BadRootOfKeyName,     // key

    // Import
    KeyCannotCreate,   // key, status
    ValueCannotWrite,  // value name, status
    ValueCannotDelete, // value name, status
    KeyTooDeep,        // key
    KeyCannotDelete,   // key, status
    StoreCannotWrite,  // root, status
    ChangesKept,       // root, status
    ImportIncomplete,  // file, error

    // The command line and the display
    Version,            // version number
    UnknownOption,      // argument
    SeeHelp,
    ExportArguments,
    ImportArguments,    // switch
    OneFileOnly,
    EmptyFileName,
    CannotAsk,          // reason, file
    ReasonNoDisplay,
    ReasonXCannotConnect,        // display
    ReasonWaylandCannotConnect,  // socket
    ReasonPluginMissing,         // platform, Debian package
    ReasonUnknownPlatform,       // platform
    ReasonQtFailed,

    Count  // the number of texts, not one of them
};

// The text as it stands in the table, "%s" marks included.
const char* Text(Msg id);

// The text with each "%s" replaced by the next of args, in order (by nothing once args run
// out). Arguments are inserted as they are: a "%s" inside one stays.
std::string Format(Msg id, std::initializer_list<std::string_view> args);

}  // namespace regedit
