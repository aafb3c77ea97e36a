#pragma once

// Resource numbers, shared by the resource script and the backend. Plain
// defines: the resource compiler reads this file too.

// The lowest-numbered icon is the one Explorer shows for the program.
#define ZQ_IDI_PROGRAM 1
#define ZQ_IDB_BANNER 101
