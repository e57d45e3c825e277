// Identifiers shared by the workbench's resources and its window code.
#pragma once

#define IDI_MAIN 1
#define IDR_MAINMENU 100
#define IDR_ACCELERATORS 101

#define IDM_OPEN 1001
#define IDM_EXIT 1002
#define IDM_SELECT_ALL 1003
#define IDM_FIND 1004

// Extract and pack back.
#define IDM_EXTRACT 1101
#define IDM_EXTRACT_ALL 1102
#define IDM_PACK_BACK 1103
#define IDM_CANCEL_JOB 1104

// Changing the archive: changes wait until Save.
#define IDM_ADD_FILES 1201
#define IDM_REPLACE 1202
#define IDM_DELETE 1203
#define IDM_RENAME 1204
#define IDM_UNDO 1205
#define IDM_SAVE 1206
#define IDM_SAVE_AS 1207
// The list's view.
#define IDM_VIEW_DETAILS 1501
#define IDM_VIEW_THUMBNAILS 1502

#define IDD_FOLDER 200
#define IDC_FOLDER_PROMPT 2001
#define IDC_FOLDER_EDIT 2002
#define IDC_FOLDER_BROWSE 2003
#define IDD_PLAN 201
#define IDC_PLAN_SUMMARY 2011
#define IDC_PLAN_LIST 2012
#define IDC_PLAN_SOURCE 2013

// Safe extraction and testing.
#define IDM_TEST 1301
#define IDD_EXISTING 230
#define IDC_EXISTING_TEXT 2301
#define IDC_EXISTING_NEWER 2302
#define IDC_EXISTING_LIST 2303
#define IDC_EXISTING_REPLACE 2304
#define IDC_EXISTING_SKIP 2305
#define IDD_REPORT 231
#define IDC_REPORT_TEXT 2311
#define IDC_REPORT_LIST 2312
#define IDC_PLAN_TARGET 2321
// Finding members: the folder tree and Find in Texts.
#define IDM_FIND_TEXTS 1401
#define IDD_FIND_TEXTS 240
#define IDC_FIND_QUERY 2401
#define IDC_FIND_CANCEL 2402
#define IDC_FIND_PROGRESS 2403
#define IDC_FIND_SUMMARY 2404
#define IDC_FIND_RESULTS 2405
#define IDC_FOLDER_TREE 2406
// The everyday commands: opening a member in its program, the picture's zoom, About, and the
// recent archives (the File menu's lines IDM_RECENT_FIRST on, after a separator of their own).
#define IDM_OPEN_MEMBER 1601
#define IDM_ZOOM 1602
#define IDM_ABOUT 1603
#define IDM_RECENT_SEPARATOR 1610
#define IDM_RECENT_FIRST 1611
// A message box as wide as its text (paths shown whole).
#define IDD_MESSAGE 260
#define IDC_MESSAGE_ICON 2600
#define IDC_MESSAGE_TEXT 2601

// Each group of commands keeps to its own range of ids: 1001-1099 the window's own, 1101-1199
// extract and pack back, 1201-1299 changing the archive, 1301-1399 safe extraction and testing,
// 1401-1499 finding members, 1501-1599 thumbnails, 1601-1699 the everyday commands (view, help,
// recent archives, context menu). Dialogs and their controls: 200-299 and 2001-2999 likewise by
// the same hundreds (a group's dialogs at 2n0-2n9, their controls at 2n00-2n99).
