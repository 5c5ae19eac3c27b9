// The banner and the one-key menu: the program's main loop.
#pragma once

// Never returns; the program ends through one of the console's exits.
[[noreturn]] void MainMenu();
