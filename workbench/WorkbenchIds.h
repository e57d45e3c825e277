// Identifiers shared by the workbench's resources and its window code.
#pragma once

#define IDI_MAIN 1
#define IDR_MAINMENU 100
#define IDR_ACCELERATORS 101

#define IDM_OPEN 1001
#define IDM_EXIT 1002
#define IDM_SELECT_ALL 1003
#define IDM_FIND 1004
