// The banner and the one-key menu: the program's main loop.
#pragma once

// Never returns; the program ends through one of the console's exits.
// With `backup` (-b alone) every change it writes backs its files up first.
[[noreturn]] void MainMenu(bool backup = false);
