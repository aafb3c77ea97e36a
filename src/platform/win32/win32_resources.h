#pragma once

// Resource numbers, shared by the resource script and the backend. Plain
// defines: the resource compiler reads this file too.

// The lowest-numbered icon is the one Explorer shows for the program.
#define ZQ_IDI_PROGRAM 1
// The banner drawn for 96, 144 and 192 DPI.
#define ZQ_IDB_BANNER 101
#define ZQ_IDB_BANNER_144 102
#define ZQ_IDB_BANNER_192 103
