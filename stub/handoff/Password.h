// The package password: from -p, or typed into IDD_PASSWORD.
#pragma once
#include <windows.h>

// The code IDD_PASSWORD ends with when the typed password matches (not IDOK).
enum { PASSWORD_ACCEPTED = 1586 };

// 1 when the password is accepted, 0 when refused.
int CheckPassword(void);
