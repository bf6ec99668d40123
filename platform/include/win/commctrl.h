// Common controls: list view (report view), tree view, progress bar, image
// lists and the WM_NOTIFY records they send.
#pragma once

#include "win/base.h"

// Supplies the numbers and record layouts through which a program drives the list view, header,
// tree view and progress bar windows, plus the functions for image lists. A program sends a
// control a message number, often with a pointer to one of these records in LPARAM, and the
// control reports back with a notification record that begins with NMHDR. Because LPARAM hides the
// pointer's type, the message number and the record must agree on narrow (A) or wide (W) text; the
// compiler cannot check it. Unsuffixed names select the narrow form throughout.
ORX_DECLARE_HANDLE(HIMAGELIST);
struct _TREEITEM;
// The struct is only declared, so callers can hold and compare items but not look inside them.
// Besides real items, a value of this type can be one of the TVI_ markers.
typedef struct _TREEITEM* HTREEITEM;

typedef struct tagINITCOMMONCONTROLSEX {
  // The caller sets this to the size of the struct before the call.
  DWORD dwSize;
  DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;
#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_STANDARD_CLASSES 0x00004000
// Covers bits 0 to 7, so it includes the list view, tree view, bar and progress bits above, but
// not ICC_STANDARD_CLASSES at 0x4000.
#define ICC_WIN95_CLASSES 0x000000FF
void WINAPI InitCommonControls();
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

#define WC_LISTVIEWA "SysListView32"
#define WC_LISTVIEWW u"SysListView32"
#define WC_TREEVIEWA "SysTreeView32"
#define WC_TREEVIEWW u"SysTreeView32"
#define WC_HEADERA "SysHeader32"
#define WC_HEADERW u"SysHeader32"
#define PROGRESS_CLASSA "msctls_progress32"
#define PROGRESS_CLASSW u"msctls_progress32"
#define WC_LISTVIEW WC_LISTVIEWA
#define WC_TREEVIEW WC_TREEVIEWA
#define PROGRESS_CLASS PROGRESS_CLASSA

// --- WM_NOTIFY -------------------------------------------------------------------

typedef struct tagNMHDR {
  // This header is the first member of the larger notification records below, so a handler can
  // read code through an NMHDR pointer and then cast the same pointer to the record that the code
  // implies.
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;
#define NM_FIRST 0u
// Notification codes count down from zero in unsigned arithmetic: this one is 0xFFFFFFFE. Compare
// them as UINT; a wider signed variable holding -2 would not match.
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_RCLICK (NM_FIRST - 5)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)

// --- image lists -------------------------------------------------------------------

#define ILC_MASK 0x00000001
#define ILC_COLOR 0x00000000
// The depth values equal the bits per pixel and overlap as bits: 24 is 16 | 8. Isolate the whole
// depth field and compare it; testing the ILC_COLOR8 bit alone would also accept a 24-bit list.
#define ILC_COLOR4 0x00000004
#define ILC_COLOR8 0x00000008
#define ILC_COLOR16 0x00000010
#define ILC_COLOR24 0x00000018
#define ILC_COLOR32 0x00000020
#define ILD_NORMAL 0x00000000
#define ILD_TRANSPARENT 0x00000001
#define ILD_MASK 0x00000010
HIMAGELIST WINAPI ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL WINAPI ImageList_Destroy(HIMAGELIST list);
int WINAPI ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
int WINAPI ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
// Index -1 asks for the icon to be appended instead of replacing an existing image; the result is
// the new image's index.
#define ImageList_AddIcon(list, icon) ImageList_ReplaceIcon(list, -1, icon)
int WINAPI ImageList_GetImageCount(HIMAGELIST list);
BOOL WINAPI ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
BOOL WINAPI ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);

// --- progress bar -------------------------------------------------------------------

#define PBS_SMOOTH 0x01
#define PBS_VERTICAL 0x04
// Numbers from 0x0400 up are private to each window class, so these mean something else when sent
// to another kind of window. This message packs both limits into 16-bit halves of LPARAM;
// PBM_SETRANGE32 passes them as separate full integers.
#define PBM_SETRANGE (0x0400 + 1)
#define PBM_SETPOS (0x0400 + 2)
#define PBM_DELTAPOS (0x0400 + 3)
#define PBM_SETSTEP (0x0400 + 4)
#define PBM_STEPIT (0x0400 + 5)
#define PBM_SETRANGE32 (0x0400 + 6)
#define PBM_GETRANGE (0x0400 + 7)
#define PBM_GETPOS (0x0400 + 8)
#define PBM_SETBARCOLOR (0x0400 + 9)
// Sits outside the 0x0401 to 0x0409 run of the other progress messages, so a range check over that
// run misses it.
#define PBM_SETBKCOLOR 0x2001
typedef struct {
  int iLow;
  int iHigh;
} PBRANGE, *PPBRANGE;

// --- list view -------------------------------------------------------------------------

#define LVS_ICON 0x0000
#define LVS_REPORT 0x0001
#define LVS_SMALLICON 0x0002
#define LVS_LIST 0x0003
// The view is a two-bit number, not a set of flags. Compare (style & LVS_TYPEMASK) with
// LVS_REPORT; testing the LVS_REPORT bit alone would also accept LVS_LIST, which is 3.
#define LVS_TYPEMASK 0x0003
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_SORTASCENDING 0x0010
#define LVS_SORTDESCENDING 0x0020
#define LVS_SHAREIMAGELISTS 0x0040
#define LVS_NOLABELWRAP 0x0080
// The list keeps only an item count, set with LVM_SETITEMCOUNT, and asks its parent for contents
// through LVN_GETDISPINFO.
#define LVS_OWNERDATA 0x1000
#define LVS_NOCOLUMNHEADER 0x4000
#define LVS_NOSORTHEADER 0x8000
// Extended styles are a separate set with overlapping values: LVS_EX_CHECKBOXES and LVS_SINGLESEL
// are both 4. They go through LVM_SETEXTENDEDLISTVIEWSTYLE, not into the window style.
#define LVS_EX_GRIDLINES 0x00000001
#define LVS_EX_CHECKBOXES 0x00000004
#define LVS_EX_FULLROWSELECT 0x00000020
#define LVS_EX_INFOTIP 0x00000400
#define LVS_EX_DOUBLEBUFFER 0x00010000

#define LVM_FIRST 0x1000
#define LVM_SETBKCOLOR (LVM_FIRST + 1)
#define LVM_SETIMAGELIST (LVM_FIRST + 3)
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_REDRAWITEMS (LVM_FIRST + 21)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_SETTEXTCOLOR (LVM_FIRST + 36)
#define LVM_SETTEXTBKCOLOR (LVM_FIRST + 38)
#define LVM_UPDATE (LVM_FIRST + 42)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_SETITEMCOUNT (LVM_FIRST + 47)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
// Each text-carrying list message has two numbers, which is how the control learns the character
// type behind pszText. The W number is the A number plus 70, as in 5 and 75 here; tree view
// messages differ by 50 and header messages by 8.
#define LVM_GETITEMA (LVM_FIRST + 5)
#define LVM_SETITEMA (LVM_FIRST + 6)
#define LVM_INSERTITEMA (LVM_FIRST + 7)
#define LVM_INSERTCOLUMNA (LVM_FIRST + 27)
#define LVM_SETITEMTEXTA (LVM_FIRST + 46)
#define LVM_GETITEMTEXTA (LVM_FIRST + 45)
#define LVM_GETITEMW (LVM_FIRST + 75)
#define LVM_SETITEMW (LVM_FIRST + 76)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVM_SETITEMTEXTW (LVM_FIRST + 116)
#define LVM_HITTEST (LVM_FIRST + 18)
#define LVM_GETCOLUMNA (LVM_FIRST + 25)
#define LVM_SETCOLUMNA (LVM_FIRST + 26)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_GETCOLUMNW (LVM_FIRST + 95)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_GETHEADER (LVM_FIRST + 31)
// The caller stores one of these codes in the RECT's left member before sending LVM_GETITEMRECT,
// and the answer overwrites it.
#define LVIR_BOUNDS 0
#define LVIR_ICON 1
#define LVIR_LABEL 2
#define LVIR_SELECTBOUNDS 3

// The header control of a list view: its items are the list's columns.
#define HDM_FIRST 0x1200
#define HDM_GETITEMCOUNT (HDM_FIRST + 0)
#define HDM_GETITEMA (HDM_FIRST + 3)
#define HDM_GETITEMRECT (HDM_FIRST + 7)
#define HDM_GETITEMW (HDM_FIRST + 11)
#define HDI_WIDTH 0x0001
#define HDI_TEXT 0x0002
#define HDI_FORMAT 0x0004
#define HDI_LPARAM 0x0008
#define HDF_LEFT 0x0000
#define HDF_RIGHT 0x0001
#define HDF_CENTER 0x0002
#define HDF_STRING 0x4000
typedef struct tagHDITEMA {
  // Names the HDI_ fields that take part in the call; the others are to be ignored.
  UINT mask;
  int cxy;
  LPSTR pszText;
  HBITMAP hbm;
  int cchTextMax;
  int fmt;
  LPARAM lParam;
  int iImage;
  int iOrder;
  UINT type;
  void* pvFilter;
  UINT state;
} HDITEMA, *LPHDITEMA;
typedef struct tagHDITEMW {
  UINT mask;
  int cxy;
  LPWSTR pszText;
  HBITMAP hbm;
  int cchTextMax;
  int fmt;
  LPARAM lParam;
  int iImage;
  int iOrder;
  UINT type;
  void* pvFilter;
  UINT state;
} HDITEMW, *LPHDITEMW;
#define LVM_SETCOLUMNW (LVM_FIRST + 96)
// These aliases must change together with the LVITEM and LVCOLUMN typedefs below. Switching only
// one side would pair a wide message with a narrow record and still compile.
#define LVM_GETCOLUMN LVM_GETCOLUMNA
#define LVM_SETCOLUMN LVM_SETCOLUMNA
#define LVM_GETITEM LVM_GETITEMA
#define LVM_SETITEM LVM_SETITEMA
#define LVM_INSERTITEM LVM_INSERTITEMA
#define LVM_INSERTCOLUMN LVM_INSERTCOLUMNA
#define LVM_SETITEMTEXT LVM_SETITEMTEXTA
#define LVM_GETITEMTEXT LVM_GETITEMTEXTA

#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_CUT 0x0004
#define LVIS_DROPHILITED 0x0008
#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002
// A marker, not an address: compare against it before reading any text. It tells the list to
// request the text with LVN_GETDISPINFO when needed.
#define LPSTR_TEXTCALLBACKA (reinterpret_cast<LPSTR>(static_cast<LONG_PTR>(-1)))
#define LPSTR_TEXTCALLBACKW (reinterpret_cast<LPWSTR>(static_cast<LONG_PTR>(-1)))
#define LPSTR_TEXTCALLBACK LPSTR_TEXTCALLBACKA
#define I_IMAGECALLBACK (-1)

// These bits do not line up with the header's HDI_ bits: 1 means format here but width there. The
// alignment values LVCFMT_ and HDF_ do agree.
#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002

typedef struct tagLVITEMA {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  // Selects which bits of state count, so the result is (old & ~stateMask) | (state & stateMask).
  // With old 3 (focused and selected), stateMask 2 and state 0, the item ends at 1: still focused,
  // no longer selected.
  UINT stateMask;
  LPSTR pszText;
  // Capacity of pszText when text is being retrieved, counted in characters. In the wide record,
  // passing sizeof a buffer would claim twice the real room.
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
} LVITEMA, *LPLVITEMA;
typedef struct tagLVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
} LVITEMW, *LPLVITEMW;
typedef LVITEMA LVITEM;
typedef LPLVITEMA LPLVITEM;

typedef struct tagLVCOLUMNA {
  UINT mask;
  int fmt;
  int cx;
  LPSTR pszText;
  int cchTextMax;
  int iSubItem;
} LVCOLUMNA, *LPLVCOLUMNA;
typedef struct tagLVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
} LVCOLUMNW, *LPLVCOLUMNW;
typedef LVCOLUMNA LVCOLUMN;
typedef LPLVCOLUMNA LPLVCOLUMN;

// Wraps to 0xFFFFFF9C, that is -100, and the list codes count down from there: LVN_ITEMCHANGED is
// -101 and LVN_GETDISPINFOW is -177. Subtracting keeps them apart from the NM_ codes above and the
// tree codes, which start at -400.
#define LVN_FIRST (0u - 100u)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define LVN_INSERTITEM (LVN_FIRST - 2)
#define LVN_DELETEITEM (LVN_FIRST - 3)
#define LVN_DELETEALLITEMS (LVN_FIRST - 4)
#define LVN_COLUMNCLICK (LVN_FIRST - 8)
#define LVN_GETDISPINFOA (LVN_FIRST - 50)
#define LVN_GETDISPINFOW (LVN_FIRST - 77)
#define LVN_GETDISPINFO LVN_GETDISPINFOA
#define LVN_KEYDOWN (LVN_FIRST - 55)
#define LVN_GETINFOTIPA (LVN_FIRST - 57)
#define LVN_GETINFOTIPW (LVN_FIRST - 58)
#define LVN_GETINFOTIP LVN_GETINFOTIPA
#define LVN_ITEMACTIVATE (LVN_FIRST - 14)
#define LVKF_ALT 0x0001
#define LVKF_CONTROL 0x0002
#define LVKF_SHIFT 0x0004
#define LVGIT_UNFOLDED 0x0001

#define LVHT_NOWHERE 0x0001
#define LVHT_ONITEMICON 0x0002
#define LVHT_ONITEMLABEL 0x0004
#define LVHT_ONITEMSTATEICON 0x0008
// Combines to 0xE, so any overlap with the returned flags means that the point hit some part of an
// item.
#define LVHT_ONITEM (LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON)
typedef struct tagLVHITTESTINFO {
  // The caller fills in the point, in client coordinates; the remaining members receive the
  // answer.
  POINT pt;
  UINT flags;
  int iItem;
  int iSubItem;
  int iGroup;
} LVHITTESTINFO, *LPLVHITTESTINFO;

typedef struct tagNMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  // To catch a fresh selection, test uNewState & ~uOldState & LVIS_SELECTED. Going from 1 to 3
  // yields 2, while a change of focus on an already selected item yields 0.
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW;
typedef struct tagNMITEMACTIVATE {
  // The members up to lParam repeat NMLISTVIEW in the same order, so keep the two in step; only
  // uKeyFlags is added, holding LVKF_ bits.
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
} NMITEMACTIVATE, *LPNMITEMACTIVATE;
typedef struct tagLVDISPINFOA {
  NMHDR hdr;
  // Works in both directions: mask says what the control wants, and the handler writes the answer
  // into this same item.
  LVITEMA item;
} NMLVDISPINFOA, *LPNMLVDISPINFOA;
typedef struct tagLVDISPINFOW {
  NMHDR hdr;
  LVITEMW item;
} NMLVDISPINFOW, *LPNMLVDISPINFOW;
typedef NMLVDISPINFOA NMLVDISPINFO;
typedef struct tagNMLVGETINFOTIPA {
  NMHDR hdr;
  DWORD dwFlags;
  // The handler writes the tip into this buffer, using at most cchTextMax characters including the
  // terminator.
  LPSTR pszText;
  int cchTextMax;
  int iItem;
  int iSubItem;
  LPARAM lParam;
} NMLVGETINFOTIPA, *LPNMLVGETINFOTIPA;
typedef struct tagNMLVGETINFOTIPW {
  NMHDR hdr;
  DWORD dwFlags;
  LPWSTR pszText;
  int cchTextMax;
  int iItem;
  int iSubItem;
  LPARAM lParam;
} NMLVGETINFOTIPW, *LPNMLVGETINFOTIPW;
typedef NMLVGETINFOTIPA NMLVGETINFOTIP;

// --- tree view -------------------------------------------------------------------------

#define TVS_HASBUTTONS 0x0001
#define TVS_HASLINES 0x0002
#define TVS_LINESATROOT 0x0004
#define TVS_SHOWSELALWAYS 0x0020
#define TVS_FULLROWSELECT 0x1000

// The negative number is sign-extended to pointer width, giving 0xFFFFFFFFFFFF0000 on a 64-bit
// build, with the next three markers ending in 0001, 0002 and 0003. None of them points to an
// item, so code must recognise them before following a handle.
#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFE)))
#define TVI_SORT (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFD)))

#define TV_FIRST 0x1100
#define TVM_INSERTITEMA (TV_FIRST + 0)
#define TVM_DELETEITEM (TV_FIRST + 1)
#define TVM_EXPAND (TV_FIRST + 2)
#define TVM_GETCOUNT (TV_FIRST + 5)
#define TVM_SETIMAGELIST (TV_FIRST + 9)
#define TVM_GETNEXTITEM (TV_FIRST + 10)
#define TVM_SELECTITEM (TV_FIRST + 11)
#define TVM_GETITEMA (TV_FIRST + 12)
#define TVM_SETITEMA (TV_FIRST + 13)
#define TVM_GETVISIBLECOUNT (TV_FIRST + 16)
#define TVM_ENSUREVISIBLE (TV_FIRST + 20)
#define TVM_INSERTITEMW (TV_FIRST + 50)
#define TVM_GETITEMW (TV_FIRST + 62)
#define TVM_SETITEMW (TV_FIRST + 63)
#define TVM_INSERTITEM TVM_INSERTITEMA
#define TVM_GETITEM TVM_GETITEMA
#define TVM_SETITEM TVM_SETITEMA
#define TVSIL_NORMAL 0
#define TVSIL_STATE 2
#define TVE_COLLAPSE 0x0001
#define TVE_EXPAND 0x0002
// Equals TVE_COLLAPSE | TVE_EXPAND, so compare the action as a number; a test of the TVE_EXPAND
// bit would also match a toggle.
#define TVE_TOGGLE 0x0003
#define TVGN_ROOT 0x0000
#define TVGN_NEXT 0x0001
#define TVGN_PREVIOUS 0x0002
#define TVGN_PARENT 0x0003
#define TVGN_CHILD 0x0004
#define TVGN_FIRSTVISIBLE 0x0005
#define TVGN_NEXTVISIBLE 0x0006
#define TVGN_PREVIOUSVISIBLE 0x0007
#define TVGN_DROPHILITE 0x0008
// The TVGN_ values are consecutive codes, not flags. This one serves two messages: TVM_GETNEXTITEM
// returns the selected item, and TVM_SELECTITEM changes the selection.
#define TVGN_CARET 0x0009

#define TVIF_TEXT 0x0001
#define TVIF_IMAGE 0x0002
#define TVIF_PARAM 0x0004
#define TVIF_STATE 0x0008
#define TVIF_HANDLE 0x0010
#define TVIF_SELECTEDIMAGE 0x0020
#define TVIF_CHILDREN 0x0040
#define TVIS_SELECTED 0x0002
#define TVIS_EXPANDED 0x0020
// Unlike TVIS_EXPANDED, this remains set after a collapse, so it can tell a first expansion from a
// later one.
#define TVIS_EXPANDEDONCE 0x0040

typedef struct tagTVITEMA {
  UINT mask;
  // Identifies the item to read or change; for an insertion the new handle comes back as the
  // message result instead.
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
} TVITEMA, *LPTVITEMA;
typedef struct tagTVITEMW {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
} TVITEMW, *LPTVITEMW;
typedef TVITEMA TVITEM;
typedef struct tagTVINSERTSTRUCTA {
  HTREEITEM hParent;
  // Takes either a sibling's handle or TVI_FIRST, TVI_LAST or TVI_SORT to choose the place among
  // hParent's children.
  HTREEITEM hInsertAfter;
  TVITEMA item;
} TVINSERTSTRUCTA, *LPTVINSERTSTRUCTA;
typedef struct tagTVINSERTSTRUCTW {
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  TVITEMW item;
} TVINSERTSTRUCTW, *LPTVINSERTSTRUCTW;
typedef TVINSERTSTRUCTA TVINSERTSTRUCT;

#define TVN_FIRST (0u - 400u)
// The A and W tree codes differ by 49, not by the 50 used for tree messages, so one cannot be
// derived with the other's offset.
#define TVN_SELCHANGINGA (TVN_FIRST - 1)
#define TVN_SELCHANGEDA (TVN_FIRST - 2)
#define TVN_GETDISPINFOA (TVN_FIRST - 3)
#define TVN_ITEMEXPANDINGA (TVN_FIRST - 5)
#define TVN_ITEMEXPANDEDA (TVN_FIRST - 6)
#define TVN_DELETEITEMA (TVN_FIRST - 9)
#define TVN_SELCHANGINGW (TVN_FIRST - 50)
#define TVN_SELCHANGEDW (TVN_FIRST - 51)
#define TVN_DELETEITEMW (TVN_FIRST - 58)
#define TVN_KEYDOWN (TVN_FIRST - 12)
#define TVN_ITEMEXPANDINGW (TVN_FIRST - 54)
#define TVN_ITEMEXPANDEDW (TVN_FIRST - 55)
#define TVN_ITEMEXPANDING TVN_ITEMEXPANDINGA
#define TVN_ITEMEXPANDED TVN_ITEMEXPANDEDA
#define TVN_SELCHANGED TVN_SELCHANGEDA
#define TVN_SELCHANGING TVN_SELCHANGINGA
#define TVN_DELETEITEM TVN_DELETEITEMA
#define TVC_UNKNOWN 0x0000
#define TVC_BYMOUSE 0x0001
#define TVC_BYKEYBOARD 0x0002
typedef struct tagNMTREEVIEWA {
  NMHDR hdr;
  // Its meaning depends on hdr.code: a TVC_ cause for selection changes, a TVE_ action for
  // expansion notices.
  UINT action;
  TVITEMA itemOld;
  TVITEMA itemNew;
  POINT ptDrag;
} NMTREEVIEWA, *LPNMTREEVIEWA;
typedef struct tagNMTREEVIEWW {
  NMHDR hdr;
  UINT action;
  TVITEMW itemOld;
  TVITEMW itemNew;
  POINT ptDrag;
} NMTREEVIEWW, *LPNMTREEVIEWW;
typedef NMTREEVIEWA NMTREEVIEW;
typedef LPNMTREEVIEWA LPNMTREEVIEW;
#pragma pack(push, 1)
// Packing removes the padding after wVKey. On a 64-bit build NMHDR takes 24 bytes, so flags sits
// at offset 26 and the record is 30 bytes, not 28 and 32. Read flags by value, since a UINT
// pointer to it would be misaligned.
typedef struct tagTVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
} NMTVKEYDOWN, *LPNMTVKEYDOWN;
#pragma pack(pop)
