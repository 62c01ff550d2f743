// The standard error box and the seam through which tests answer it.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace tsk {

// The caption of the error box: the application's title.
inline constexpr const char* ApplicationTitle = "tskview";

// The text the box shows: the message with a full stop appended when its last
// character sorts after '.', so "Cannot open file x" gains one and a message
// ending in a quote or a bracket does not.
std::string ErrorBoxText(const std::string& message);

// Shows the box for an exception's message (std::exception::what()).
void ShowErrorBox(const std::string& message);
void ShowException(const std::exception_ptr& error);

// Replaces what ShowErrorBox does with a call that receives the box's text;
// returns the previous one. An empty function restores the modal box.
using TErrorBoxHandler = std::function<void(const std::string& text)>;
TErrorBoxHandler SetErrorBoxHandler(TErrorBoxHandler handler);

}  // namespace tsk
