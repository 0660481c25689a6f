#pragma once

class TForm1;
class TForm5;

// The one place that knows both the main window and the links window: the
// links window opens for the entry the main window asks about, and a hash
// chosen in it is selected in the main window's tree. Neither window
// includes the other; both share the program's open database.
void ConnectLinksWindow(TForm1& mainWindow, TForm5& linksWindow);
