// Screen and keyboard services: writing characters with the current
// attribute, scrolling, the message line, status boxes, key waits and the
// beep.
#pragma once

#include <cstdint>

#include "host/screen.h"
#include "host/status.h"
#include "host/terminal.h"

namespace rollfwd {

// The console state of the run: the screen model, the current text
// attribute, the message row, and the terminal that shows them.
struct Console {
  Screen screen;
  Terminal* terminal = nullptr;
  uint8_t attribute = kDefaultAttribute;
  // Row of the next message; taken once from the cursor row at start-up.
  int16_t messageRow = 0;
  // Without a screen, the last message is held back as a plain line until
  // the next console output, so that text written beside it on its row (the
  // path after "Converting...") goes into the same line.
  char pendingLine[2 * kScreenColumns + 1] = {};
  int16_t pendingRow = -1;
};

void putChar(Console& console, uint8_t row, uint8_t column, uint8_t character);
void putText(Console& console, uint8_t row, uint8_t column, const char* text);
// Scrolls the window up by `lines`; 0 blanks the whole window.
void scrollWindow(Console& console, uint8_t lines, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
void clearScreen(Console& console);
void initMessageLine(Console& console);
void showMessage(Console& console, const char* text);
// Shows a failure as the run shows every one: the message, the path it
// concerns (unless null), and the host's reason when the host gave one.
void showFailure(Console& console, const char* message, const char* path, const Status& status);
void drawStatusBox(Console& console, const char* title, const char* name, const char* body1, const char* body2,
                   const char* body3);
int waitKey(Console& console);
// A plain line for the log of a run without a screen (usage text lines).
void logLine(Console& console, const char* text);
// Hands a held-back message line to the terminal; called before the run ends.
void flushMessageLog(Console& console);
void beep(Console& console);

}  // namespace rollfwd
