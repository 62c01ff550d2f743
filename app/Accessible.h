// What screen readers are told about the form's own controls, where Qt's
// defaults would misname them: the main window is a frame, a panel a grouping
// (not a frame, the role of top-level windows), an image control a graphic.
#pragma once

namespace tsk {

// Installs the interfaces; called once, before the first control is asked.
void InstallAccessibleInterfaces();

}  // namespace tsk
