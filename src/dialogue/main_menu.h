// The banner and the one-key menu: the program's main loop.
#pragma once

// Returns the code the program ends with (the console's break key and the
// end of its input end it there). With `backup` (-b alone) every change it
// writes backs its files up first.
int MainMenu(bool backup = false);
