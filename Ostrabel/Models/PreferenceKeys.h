#pragma once

// Every key the application keeps in the user defaults, in one place: the settings window writes
// them, the model, the translation service and the store read them.
namespace PreferenceKeys {

// Whether an imported page is saved to the library at once; on when never written.
inline constexpr const char* automaticallySaveImports = "ostrabel.mac.automaticallySaveImports";
// The raw value of the default export format: "csv", "pdf" or "text".
inline constexpr const char* exportDefaultFormat = "ostrabel.export.defaultFormat";
// Whether recognised receipts are translated into the user's language.
inline constexpr const char* translateEnabled = "ostrabel.ocr.translate.enabled";
// The raw value of how original and translated texts are shown.
inline constexpr const char* translateDisplay = "ostrabel.ocr.translate.display";
// Whether the library keeps receipts at all; on when never written.
inline constexpr const char* historyEnabled = "ostrabel.history.enabled";
// The folders the open and the save panel last left from, where they start the next time.
inline constexpr const char* openPanelFolder = "ostrabel.panels.openFolder";
inline constexpr const char* savePanelFolder = "ostrabel.panels.saveFolder";

} // namespace PreferenceKeys
