// The frame's parts that tests reach directly: the window-wide shortcuts and the thread menu's
// deletion.
#pragma once

#include <string>

#include "toolkit/ui/ui.h"

namespace qelt::app {

class App;

// Takes the window-wide shortcuts from this frame's keys, each with exactly its modifiers:
// Ctrl+N (new thread), Ctrl+I (inspector), Ctrl+B (board), Ctrl+D (changes), Ctrl+Enter (the
// full window from the compact one) and Escape, which runs the first step of its chain that
// applies: stop the turn, close the folder field, close the board, close the changes page (those
// two in the full window only), hide the compact window. With a menu open, Escape closes it
// and does nothing else. `compact` is the window's compact form. Answers whether Escape was
// taken.
bool take_shortcuts(App& app, ui::Ui& ui, bool compact);

// Deletes the thread `target`, never the one whose turn runs: out of the list, then its file;
// a deleted current thread gives way to the first thread left.
void delete_thread(App& app, const std::string& target);

}  // namespace qelt::app
