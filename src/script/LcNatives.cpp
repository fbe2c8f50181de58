// The native table and its registration: hand-written operations first, then the GETx and
// SETx members served by the property registry, and a stop for every other name.
#include "script/LcNatives.h"

#include <map>
#include <set>

#include "canvas/KwBase.h"
#include "platform/Extended.h"
#include "platform/StrUtils.h"
#include "platform/TypeInfo.h"
#include "project/LmClass.h"
#include "script/LcHeap.h"
#include "script/LcRunner.h"

namespace lumo {

// The list RegisterEngineNatives walks. A name such as "LENGTH" stands alone, a class member is
// written "CLASS.MEMBER". Keep new names in upper case: the GET and SET prefixes and the absent
// class names are compared with them exactly as they are written here. Listing a name is enough to
// get it registered; when neither an operation nor a property serves it, it becomes a native that
// stops the run when called.
const std::vector<TNativeGroup>& EngineNativeTable() {
  // Built on the first call and kept until the process ends, so callers may hold on to the
  // returned reference.
  static const std::vector<TNativeGroup> table = {
      {"SYSFUNC",
       {"SHOWMESSAGE", "INTTOSTR",   "STRTOINT",   "STRTOINTDEF", "STRTOFLOAT",    "FLOATTOSTR",
        "COPY",        "DELETE",     "INSERT",     "LENGTH",      "POS",           "COMPARE",
        "COMPARECASE", "TRIM",       "TRIMLEFT",   "TRIMRIGHT",   "MAKESTR",       "UPPERCASE",
        "LOWERCASE",   "CHR",        "CURRTOSTR",  "STRTOCURR",   "DATETIMETOSTR", "STRTODATETIME",
        "DATETOSTR",   "STRTODATE",  "TIMETOSTR",  "STRTOTIME",   "ABS",           "ABSEXT",
        "ARCTAN",      "COS",        "SIN",        "EXP",         "FRAC",          "LN",
        "ROUND",       "TRUNC",      "ODD",        "PI",          "RANDOM",        "RANDOMIZE",
        "SQR",         "SQRT",       "BEEP",       "DATE",        "DAYOFWEEK",     "BREAKUPDATE",
        "BREAKUPTIME", "CREATEDATE", "CREATETIME", "NOW",         "QUOTEDSTR",     "FORMATFLOAT"}},
      {"LMBASE",
       {"TBASEREPORT.CR",
        "TBASEREPORT.LF",
        "TBASEREPORT.CRLF",
        "TBASEREPORT.NEWLINE",
        "TBASEREPORT.SOFTLINE",
        "TBASEREPORT.GOTOXY",
        "TBASEREPORT.HOME",
        "TBASEREPORT.LINESLEFT",
        "TBASEREPORT.COLUMNLINESLEFT",
        "TBASEREPORT.PRINTJUSTIFY",
        "TBASEREPORT.PRINT",
        "TBASEREPORT.PRINTCENTER",
        "TBASEREPORT.PRINTHEADER",
        "TBASEREPORT.PRINTFOOTER",
        "TBASEREPORT.PRINTLEFT",
        "TBASEREPORT.PRINTBLOCK",
        "TBASEREPORT.PRINTLN",
        "TBASEREPORT.PRINTRIGHT",
        "TBASEREPORT.PRINTXY",
        "TBASEREPORT.PRINTCHARJUSTIFY",
        "TBASEREPORT.PRINTTAB",
        "TBASEREPORT.ARC",
        "TBASEREPORT.CHORD",
        "TBASEREPORT.ELLIPSE",
        "TBASEREPORT.LINETO",
        "TBASEREPORT.MOVETO",
        "TBASEREPORT.PIE",
        "TBASEREPORT.RECTANGLE",
        "TBASEREPORT.ROUNDRECT",
        "TBASEREPORT.SETBRUSH",
        "TBASEREPORT.SETFONT",
        "TBASEREPORT.SETPEN",
        "TBASEREPORT.ALLOWPREVIEWONLY",
        "TBASEREPORT.ALLOWPRINTERONLY",
        "TBASEREPORT.ALLOWALL",
        "TBASEREPORT.RESETLINEHEIGHT",
        "TBASEREPORT.ADJUSTLINE",
        "TBASEREPORT.NEWCOLUMN",
        "TBASEREPORT.GOTOHEADER",
        "TBASEREPORT.GOTOFOOTER",
        "TBASEREPORT.SETTOPOFPAGE",
        "TBASEREPORT.POPPOS",
        "TBASEREPORT.PUSHPOS",
        "TBASEREPORT.RESTOREPOS",
        "TBASEREPORT.SAVEPOS",
        "TBASEREPORT.POPTABS",
        "TBASEREPORT.PUSHTABS",
        "TBASEREPORT.RESTORETABS",
        "TBASEREPORT.SAVETABS",
        "TBASEREPORT.POPFONT",
        "TBASEREPORT.PUSHFONT",
        "TBASEREPORT.RESTOREFONT",
        "TBASEREPORT.SAVEFONT",
        "TBASEREPORT.SETCOLUMNS",
        "TBASEREPORT.SETCOLUMNWIDTH",
        "TBASEREPORT.CLEARCOLUMNS",
        "TBASEREPORT.SETTAB",
        "TBASEREPORT.CLEARTABS",
        "TBASEREPORT.CLEARALLTABS",
        "TBASEREPORT.RESETTABS",
        "TBASEREPORT.TAB",
        "TBASEREPORT.TABSTART",
        "TBASEREPORT.TABEND",
        "TBASEREPORT.TABWIDTH",
        "TBASEREPORT.FINISHTABBOX",
        "TBASEREPORT.TEXTWIDTH",
        "TBASEREPORT.TRUNCATETEXT",
        "TBASEREPORT.MACRO",
        "TBASEREPORT.PIVAR",
        "TBASEREPORT.SETPIVAR",
        "TBASEREPORT.GETCURRENTPAGE",
        "TBASEREPORT.GETTEXTFIELDWIDTH",
        "TBASEREPORT.SETTEXTFIELDWIDTH",
        "TBASEREPORT.GETIGNOREKWTF",
        "TBASEREPORT.SETIGNOREKWTF",
        "TBASEREPORT.GETCURSORXPOS",
        "TBASEREPORT.GETCURSORYPOS",
        "TBASEREPORT.GETXPOS",
        "TBASEREPORT.SETXPOS",
        "TBASEREPORT.GETYPOS",
        "TBASEREPORT.SETYPOS",
        "TBASEREPORT.GETRELATIVEPAGE",
        "TBASEREPORT.GETPAGENUMOFFSET",
        "TBASEREPORT.SETPAGENUMOFFSET",
        "TBASEREPORT.GETPAGEINVALID",
        "TBASEREPORT.GETOUTPUTINVALID",
        "TBASEREPORT.GETXDPI",
        "TBASEREPORT.GETYDPI",
        "TBASEREPORT.GETLINENUM",
        "TBASEREPORT.SETLINENUM",
        "TBASEREPORT.GETCOLUMNNUM",
        "TBASEREPORT.SETCOLUMNNUM",
        "TBASEREPORT.GETCOLUMNS",
        "TBASEREPORT.GETCOLUMNSTART",
        "TBASEREPORT.GETCOLUMNEND",
        "TBASEREPORT.GETCOLUMNWIDTH",
        "TBASEREPORT.GETLEFTWASTE",
        "TBASEREPORT.GETRIGHTWASTE",
        "TBASEREPORT.GETTOPWASTE",
        "TBASEREPORT.GETBOTTOMWASTE",
        "TBASEREPORT.GETSECTIONLEFT",
        "TBASEREPORT.SETSECTIONLEFT",
        "TBASEREPORT.GETSECTIONTOP",
        "TBASEREPORT.SETSECTIONTOP",
        "TBASEREPORT.GETSECTIONBOTTOM",
        "TBASEREPORT.SETSECTIONBOTTOM",
        "TBASEREPORT.GETSECTIONRIGHT",
        "TBASEREPORT.SETSECTIONRIGHT",
        "TBASEREPORT.GETPAGEHEIGHT",
        "TBASEREPORT.GETPAGEWIDTH",
        "TBASEREPORT.GETBOLD",
        "TBASEREPORT.SETBOLD",
        "TBASEREPORT.GETITALIC",
        "TBASEREPORT.SETITALIC",
        "TBASEREPORT.GETSTRIKEOUT",
        "TBASEREPORT.SETSTRIKEOUT",
        "TBASEREPORT.GETSUPERSCRIPT",
        "TBASEREPORT.SETSUPERSCRIPT",
        "TBASEREPORT.GETSUBSCRIPT",
        "TBASEREPORT.SETSUBSCRIPT",
        "TBASEREPORT.GETFONTROTATION",
        "TBASEREPORT.SETFONTROTATION",
        "TBASEREPORT.GETFONTCOLOR",
        "TBASEREPORT.SETFONTCOLOR",
        "TBASEREPORT.GETFONTNAME",
        "TBASEREPORT.SETFONTNAME",
        "TBASEREPORT.GETFONTSIZE",
        "TBASEREPORT.SETFONTSIZE",
        "TBASEREPORT.GETFONTPITCH",
        "TBASEREPORT.SETFONTPITCH",
        "TBASEREPORT.GETFONTCHARSET",
        "TBASEREPORT.SETFONTCHARSET",
        "TBASEREPORT.GETFONTALIGN",
        "TBASEREPORT.SETFONTALIGN",
        "TBASEREPORT.GETLINETOP",
        "TBASEREPORT.SETLINETOP",
        "TBASEREPORT.GETLINEMIDDLE",
        "TBASEREPORT.SETLINEMIDDLE",
        "TBASEREPORT.GETLINEBOTTOM",
        "TBASEREPORT.SETLINEBOTTOM",
        "TBASEREPORT.GETFONTTOP",
        "TBASEREPORT.SETFONTTOP",
        "TBASEREPORT.GETFONTBASELINE",
        "TBASEREPORT.SETFONTBASELINE",
        "TBASEREPORT.GETFONTBOTTOM",
        "TBASEREPORT.SETFONTBOTTOM",
        "TBASEREPORT.GETTABJUSTIFY",
        "TBASEREPORT.SETTABJUSTIFY",
        "TBASEREPORT.GETTRANSPARENTBITMAPS",
        "TBASEREPORT.SETTRANSPARENTBITMAPS",
        "TBASEREPORT.GETPARAJUSTIFY",
        "TBASEREPORT.SETPARAJUSTIFY",
        "TBASEREPORT.GETNOBUFFERLINE",
        "TBASEREPORT.SETNOBUFFERLINE",
        "TBASEREPORT.GETNONTCOLORFIX",
        "TBASEREPORT.SETNONTCOLORFIX",
        "TBASEREPORT.GETUSEDRAWTEXT",
        "TBASEREPORT.SETUSEDRAWTEXT",
        "TBASEREPORT.GETCURRENTPASS",
        "TBASEREPORT.SETCURRENTPASS",
        "TBASEREPORT.GETTOTALPASSES",
        "TBASEREPORT.SETTOTALPASSES",
        "TBASEREPORT.GETFIXEDTABWIDTH",
        "TBASEREPORT.SETFIXEDTABWIDTH",
        "TBASEREPORT.GETPRINTERINDEX",
        "TBASEREPORT.SETPRINTERINDEX",
        "TBASEREPORT.GETDEVICENAME",
        "TBASEREPORT.GETDRIVERNAME",
        "TBASEREPORT.GETPORT",
        "TBASEREPORT.GETABORTED",
        "TBASEREPORT.GETPRINTING",
        "TBASEREPORT.GETORIGINX",
        "TBASEREPORT.SETORIGINX",
        "TBASEREPORT.GETORIGINY",
        "TBASEREPORT.SETORIGINY",
        "TBASEREPORT.GETBKCOLOR",
        "TBASEREPORT.SETBKCOLOR",
        "TBASEREPORT.GETLINEHEIGHT",
        "TBASEREPORT.SETLINEHEIGHT",
        "TBASEREPORT.GETASCENTHEIGHT",
        "TBASEREPORT.GETDESCENTHEIGHT",
        "TBASEREPORT.GETFONTHEIGHT",
        "TBASEREPORT.SETFONTHEIGHT",
        "TBASEREPORT.GETFONTWIDTH",
        "TBASEREPORT.SETFONTWIDTH",
        "TBASEREPORT.GETOUTPUTNAME",
        "TBASEREPORT.SETOUTPUTNAME",
        "TBASEREPORT.GETNOPRINTERPAGEHEIGHT",
        "TBASEREPORT.SETNOPRINTERPAGEHEIGHT",
        "TBASEREPORT.GETNOPRINTERPAGEWIDTH",
        "TBASEREPORT.SETNOPRINTERPAGEWIDTH",
        "TBASEREPORT.GETFIRSTPAGE",
        "TBASEREPORT.SETFIRSTPAGE",
        "TBASEREPORT.GETLASTPAGE",
        "TBASEREPORT.SETLASTPAGE",
        "TBASEREPORT.GETSELECTION",
        "TBASEREPORT.SETSELECTION",
        "TBASEREPORT.GETSTATUSFORMAT",
        "TBASEREPORT.SETSTATUSFORMAT",
        "TBASEREPORT.GETLINEHEIGHTMETHOD",
        "TBASEREPORT.SETLINEHEIGHTMETHOD",
        "TBASEREPORT.GETLINESPERINCH",
        "TBASEREPORT.SETLINESPERINCH",
        "TBASEREPORT.GETUNITS",
        "TBASEREPORT.SETUNITS",
        "TBASEREPORT.GETUNITSFACTOR",
        "TBASEREPORT.SETUNITSFACTOR",
        "TBASEREPORT.GETMARGINLEFT",
        "TBASEREPORT.SETMARGINLEFT",
        "TBASEREPORT.GETMARGINRIGHT",
        "TBASEREPORT.SETMARGINRIGHT",
        "TBASEREPORT.GETMARGINTOP",
        "TBASEREPORT.SETMARGINTOP",
        "TBASEREPORT.GETMARGINBOTTOM",
        "TBASEREPORT.SETMARGINBOTTOM",
        "TBASEREPORT.GETTABSHADE",
        "TBASEREPORT.SETTABSHADE",
        "TBASEREPORT.GETTABCOLOR",
        "TBASEREPORT.SETTABCOLOR",
        "TBASEREPORT.GETBOXLINECOLOR",
        "TBASEREPORT.SETBOXLINECOLOR",
        "TBASEREPORT.GETTITLE",
        "TBASEREPORT.SETTITLE",
        "TBASEREPORT.GETTEXTBKMODE",
        "TBASEREPORT.SETTEXTBKMODE",
        "TBASEREPORT.GETCOPIES",
        "TBASEREPORT.SETCOPIES",
        "TBASEREPORT.GETORIENTATION",
        "TBASEREPORT.SETORIENTATION",
        "TBASEREPORT.GETSCALEX",
        "TBASEREPORT.SETSCALEX",
        "TBASEREPORT.GETSCALEY",
        "TBASEREPORT.SETSCALEY"}},
      {"LMCLASS",
       {"TLUMOCOMPONENT.GETLOCKED",
        "TLUMOCOMPONENT.SETLOCKED",
        "TLUMOCOMPONENT.GETVISIBLE",
        "TLUMOCOMPONENT.SETVISIBLE",
        "TLUMOCOMPONENT.SHOW",
        "TLUMOCOMPONENT.HIDE",
        "TLUMOCOMPONENT.MOVEFORWARD",
        "TLUMOCOMPONENT.MOVEBEHIND",
        "TLUMOCOMPONENT.BRINGTOFRONT",
        "TLUMOCOMPONENT.SENDTOBACK",
        "TLUMOCOMPONENT.XU2I",
        "TLUMOCOMPONENT.YU2I",
        "TLUMOCOMPONENT.XI2U",
        "TLUMOCOMPONENT.YI2U",
        "TLUMOCOMPONENT.PAGELEFT",
        "TLUMOCOMPONENT.PAGETOP",
        "TLUMOCOMPONENT.PAGERIGHT",
        "TLUMOCOMPONENT.PAGEBOTTOM",
        "TLUMOCONTROL.GETFONTJUSTIFY",
        "TLUMOCONTROL.SETFONTJUSTIFY",
        "TLUMOCONTROL.GETBACKCOLOR",
        "TLUMOCONTROL.SETBACKCOLOR",
        "TLUMOCONTROL.GETFORECOLOR",
        "TLUMOCONTROL.SETFORECOLOR",
        "TLUMOCONTROL.GETFILLSTYLE",
        "TLUMOCONTROL.SETFILLSTYLE",
        "TLUMOCONTROL.GETTEXT",
        "TLUMOCONTROL.SETTEXT",
        "TLUMOCONTROL.GETLINEWIDTH",
        "TLUMOCONTROL.SETLINEWIDTH",
        "TLUMOCONTROL.GETLINEWIDTHTYPE",
        "TLUMOCONTROL.SETLINEWIDTHTYPE",
        "TLUMOCONTROL.GETLINESTYLE",
        "TLUMOCONTROL.SETLINESTYLE",
        "TLUMOCONTROL.GETBOUNDSRECT",
        "TLUMOCONTROL.SETBOUNDSRECT",
        "TLUMOCONTROL.GETLEFT",
        "TLUMOCONTROL.SETLEFT",
        "TLUMOCONTROL.GETRIGHT",
        "TLUMOCONTROL.SETRIGHT",
        "TLUMOCONTROL.GETTOP",
        "TLUMOCONTROL.SETTOP",
        "TLUMOCONTROL.GETBOTTOM",
        "TLUMOCONTROL.SETBOTTOM",
        "TLUMOCONTROL.GETWIDTH",
        "TLUMOCONTROL.SETWIDTH",
        "TLUMOCONTROL.GETHEIGHT",
        "TLUMOCONTROL.SETHEIGHT",
        "TLUMOCONTROL.GETDISPLAYON",
        "TLUMOCONTROL.SETDISPLAYON",
        "TLUMOCONTROL.REFLECT",
        "TLUMOCONTROL.ADJLEFT",
        "TLUMOCONTROL.ADJTOP",
        "TLUMOCONTROL.ADJWIDTH",
        "TLUMOCONTROL.ADJHEIGHT",
        "TLUMOCONTROL.VANCHOR",
        "TLUMOCONTROL.HANCHOR",
        "TLUMOPROJECTITEM.GETDESCRIPTION",
        "TLUMOPROJECTITEM.SETDESCRIPTION",
        "TLUMOPROJECTITEM.GETFULLNAME",
        "TLUMOPROJECTITEM.SETFULLNAME",
        "TLUMOPAGE.GETBIN",
        "TLUMOPAGE.SETBIN",
        "TLUMOPAGE.GETBINCUSTOM",
        "TLUMOPAGE.SETBINCUSTOM",
        "TLUMOPAGE.GETGOTOMODE",
        "TLUMOPAGE.SETGOTOMODE",
        "TLUMOPAGE.GETGOTOPAGE",
        "TLUMOPAGE.SETGOTOPAGE",
        "TLUMOPAGE.GETGRIDLINES",
        "TLUMOPAGE.SETGRIDLINES",
        "TLUMOPAGE.GETGRIDSPACING",
        "TLUMOPAGE.SETGRIDSPACING",
        "TLUMOPAGE.GETORIENTATION",
        "TLUMOPAGE.SETORIENTATION",
        "TLUMOPAGE.GETPAGEHEIGHT",
        "TLUMOPAGE.SETPAGEHEIGHT",
        "TLUMOPAGE.GETPAGEWIDTH",
        "TLUMOPAGE.SETPAGEWIDTH",
        "TLUMOPAGE.GETPAPERSIZE",
        "TLUMOPAGE.SETPAPERSIZE",
        "TLUMOPAGE.GETWASTEFIT",
        "TLUMOPAGE.SETWASTEFIT"}},
      {"LMCSBARS",
       {"TLUMOBASEBARCODE.GETDATAFIELD",
        "TLUMOBASEBARCODE.SETDATAFIELD",
        "TLUMOBASEBARCODE.GETDATAVIEW",
        "TLUMOBASEBARCODE.SETDATAVIEW",
        "TLUMOBASEBARCODE.GETAUTOSIZE",
        "TLUMOBASEBARCODE.SETAUTOSIZE",
        "TLUMOBASEBARCODE.GETFONT",
        "TLUMOBASEBARCODE.SETFONT",
        "TLUMOBASEBARCODE.GETTEXT",
        "TLUMOBASEBARCODE.SETTEXT",
        "TLUMOBASEBARCODE.SETBARCODEJUSTIFY",
        "TLUMOBASEBARCODE.GETBARCODEJUSTIFY",
        "TLUMOBASEBARCODE.SETBARWIDTH",
        "TLUMOBASEBARCODE.GETBARWIDTH",
        "TLUMOBASEBARCODE.SETBARHEIGHT",
        "TLUMOBASEBARCODE.GETBARHEIGHT",
        "TLUMOBASEBARCODE.GETBARTOP",
        "TLUMOBASEBARCODE.SETBARTOP",
        "TLUMOBASEBARCODE.SETTEXTJUSTIFY",
        "TLUMOBASEBARCODE.GETTEXTJUSTIFY",
        "TLUMOBASEBARCODE.SETUSECHECKSUM",
        "TLUMOBASEBARCODE.GETUSECHECKSUM",
        "TLUMOBASEBARCODE.SETWIDEFACTOR",
        "TLUMOBASEBARCODE.GETWIDEFACTOR",
        "TLUMOBASEBARCODE.SETPRINTREADABLE",
        "TLUMOBASEBARCODE.GETPRINTREADABLE",
        "TLUMOBASEBARCODE.SETPRINTCHECKSUM",
        "TLUMOBASEBARCODE.GETPRINTCHECKSUM",
        "TLUMOBASEBARCODE.SETPRINTTOP",
        "TLUMOBASEBARCODE.GETPRINTTOP",
        "TLUMOBASEBARCODE.SETBARCODEROTATION",
        "TLUMOBASEBARCODE.GETBARCODEROTATION",
        "TLUMOCODE39BARCODE.SETEXTENDED",
        "TLUMOCODE39BARCODE.GETEXTENDED",
        "TLUMOCODE128BARCODE.SETCODEPAGE",
        "TLUMOCODE128BARCODE.GETCODEPAGE",
        "TLUMOCODE128BARCODE.SETOPTIMIZE",
        "TLUMOCODE128BARCODE.GETOPTIMIZE"}},
      {"LMCSDATA",
       {"TLUMODATATEXT.GETDATAFIELD",
        "TLUMODATATEXT.SETDATAFIELD",
        "TLUMODATATEXT.GETDATAVIEW",
        "TLUMODATATEXT.SETDATAVIEW",
        "TLUMODATATEXT.GETLOOKUPDATAVIEW",
        "TLUMODATATEXT.SETLOOKUPDATAVIEW",
        "TLUMODATATEXT.GETLOOKUPFIELD",
        "TLUMODATATEXT.SETLOOKUPFIELD",
        "TLUMODATATEXT.GETLOOKUPDISPLAY",
        "TLUMODATATEXT.SETLOOKUPDISPLAY",
        "TLUMODATATEXT.GETLOOKUPINVALID",
        "TLUMODATATEXT.SETLOOKUPINVALID",
        "TLUMODATAMEMO.GETDATAFIELD",
        "TLUMODATAMEMO.SETDATAFIELD",
        "TLUMODATAMEMO.GETDATAVIEW",
        "TLUMODATAMEMO.SETDATAVIEW",
        "TLUMOCALCTEXT.GETCALCTYPE",
        "TLUMOCALCTEXT.SETCALCTYPE",
        "TLUMOCALCTEXT.GETCONTROLLER",
        "TLUMOCALCTEXT.SETCONTROLLER",
        "TLUMOCALCTEXT.GETCOUNTBLANKS",
        "TLUMOCALCTEXT.SETCOUNTBLANKS",
        "TLUMOCALCTEXT.GETDATAVIEW",
        "TLUMOCALCTEXT.SETDATAVIEW",
        "TLUMOCALCTEXT.GETDATAFIELD",
        "TLUMOCALCTEXT.SETDATAFIELD",
        "TLUMOCALCTEXT.GETDISPLAYFORMAT",
        "TLUMOCALCTEXT.SETDISPLAYFORMAT",
        "TLUMOCALCTEXT.GETDISPLAYTYPE",
        "TLUMOCALCTEXT.SETDISPLAYTYPE",
        "TLUMOCALCTEXT.GETINITIALIZER",
        "TLUMOCALCTEXT.SETINITIALIZER",
        "TLUMOCALCTEXT.GETRUNNINGTOTAL",
        "TLUMOCALCTEXT.SETRUNNINGTOTAL",
        "TLUMOCALCTEXT.GETVALUE",
        "TLUMOCALCVARIABLE.GETVALUE",
        "TLUMOCALCVARIABLE.GETISNULL",
        "TLUMOCALCVARIABLE.GETDESTPARAM",
        "TLUMOCALCVARIABLE.SETDESTPARAM",
        "TLUMOCALCVARIABLE.GETDESTPIVAR",
        "TLUMOCALCVARIABLE.SETDESTPIVAR",
        "TLUMOCALCVARIABLE.GETDISPLAYFORMAT",
        "TLUMOCALCVARIABLE.SETDISPLAYFORMAT",
        "TLUMOCALCVARIABLE.GETDISPLAYTYPE",
        "TLUMOCALCVARIABLE.SETDISPLAYTYPE",
        "TLUMOCALCOP.GETSRC1CALCVAR",
        "TLUMOCALCOP.SETSRC1CALCVAR",
        "TLUMOCALCOP.GETSRC1DATAFIELD",
        "TLUMOCALCOP.SETSRC1DATAFIELD",
        "TLUMOCALCOP.GETSRC1DATAVIEW",
        "TLUMOCALCOP.SETSRC1DATAVIEW",
        "TLUMOCALCOP.GETSRC1VALUE",
        "TLUMOCALCOP.SETSRC1VALUE",
        "TLUMOCALCOP.GETSRC1FUNCTION",
        "TLUMOCALCOP.SETSRC1FUNCTION",
        "TLUMOCALCOP.GETSRC2CALCVAR",
        "TLUMOCALCOP.SETSRC2CALCVAR",
        "TLUMOCALCOP.GETSRC2DATAFIELD",
        "TLUMOCALCOP.SETSRC2DATAFIELD",
        "TLUMOCALCOP.GETSRC2DATAVIEW",
        "TLUMOCALCOP.SETSRC2DATAVIEW",
        "TLUMOCALCOP.GETSRC2VALUE",
        "TLUMOCALCOP.SETSRC2VALUE",
        "TLUMOCALCOP.GETSRC2FUNCTION",
        "TLUMOCALCOP.SETSRC2FUNCTION",
        "TLUMOCALCOP.GETOPERATOR",
        "TLUMOCALCOP.SETOPERATOR",
        "TLUMOCALCOP.GETRESULTFUNCTION",
        "TLUMOCALCOP.SETRESULTFUNCTION",
        "TLUMOCALCTOTAL.GETCALCTYPE",
        "TLUMOCALCTOTAL.SETCALCTYPE",
        "TLUMOCALCTOTAL.GETCALCVAR",
        "TLUMOCALCTOTAL.SETCALCVAR",
        "TLUMOCALCTOTAL.GETCONTROLLER",
        "TLUMOCALCTOTAL.SETCONTROLLER",
        "TLUMOCALCTOTAL.GETCOUNTBLANKS",
        "TLUMOCALCTOTAL.SETCOUNTBLANKS",
        "TLUMOCALCTOTAL.GETDATAVIEW",
        "TLUMOCALCTOTAL.SETDATAVIEW",
        "TLUMOCALCTOTAL.GETDATAFIELD",
        "TLUMOCALCTOTAL.SETDATAFIELD",
        "TLUMOCALCTOTAL.GETINITIALIZER",
        "TLUMOCALCTOTAL.SETINITIALIZER",
        "TLUMOCALCTOTAL.GETRUNNINGTOTAL",
        "TLUMOCALCTOTAL.SETRUNNINGTOTAL",
        "TLUMOCALCCONTROLLER.GETINITCALCVAR",
        "TLUMOCALCCONTROLLER.SETINITCALCVAR",
        "TLUMOCALCCONTROLLER.GETINITDATAFIELD",
        "TLUMOCALCCONTROLLER.SETINITDATAFIELD",
        "TLUMOCALCCONTROLLER.GETINITVALUE",
        "TLUMOCALCCONTROLLER.SETINITVALUE",
        "TLUMODATAMIRRORSECTION.GETCOMPARECASE",
        "TLUMODATAMIRRORSECTION.SETCOMPARECASE",
        "TLUMODATAMIRRORSECTION.GETDATAFIELD",
        "TLUMODATAMIRRORSECTION.SETDATAFIELD",
        "TLUMODATAMIRRORSECTION.GETDATAVIEW",
        "TLUMODATAMIRRORSECTION.SETDATAVIEW"}},
      {"LMCSDRAW",
       {"TLUMOLINE.GETCOLOR",         "TLUMOLINE.SETCOLOR",         "TLUMOLINE.GETLINESTYLE",
        "TLUMOLINE.SETLINESTYLE",     "TLUMOLINE.GETLINEWIDTH",     "TLUMOLINE.SETLINEWIDTH",
        "TLUMOLINE.GETLINEWIDTHTYPE", "TLUMOLINE.SETLINEWIDTHTYPE", "TLUMOLINE.GETNESW",
        "TLUMOLINE.SETNESW",          "TLUMOSURFACE.SETFORECOLOR",  "TLUMOSURFACE.GETFORECOLOR",
        "TLUMOSURFACE.SETLINEWIDTH",  "TLUMOSURFACE.GETLINEWIDTH",  "TLUMOSURFACE.SETLINESTYLE",
        "TLUMOSURFACE.GETLINESTYLE",  "TLUMOSURFACE.SETBACKCOLOR",  "TLUMOSURFACE.GETBACKCOLOR",
        "TLUMORECTANGLE.GETHRADIUS",  "TLUMORECTANGLE.SETHRADIUS",  "TLUMORECTANGLE.GETVRADIUS",
        "TLUMORECTANGLE.SETVRADIUS"}},
      {"LMCSRPT",
       {"TLUMOREGION.GETCOLUMNS",
        "TLUMOREGION.SETCOLUMNS",
        "TLUMOREGION.GETCOLUMNSPACING",
        "TLUMOREGION.SETCOLUMNSPACING",
        "TLUMOBAND.GETREGION",
        "TLUMOBAND.GETALLOWSPLIT",
        "TLUMOBAND.SETALLOWSPLIT",
        "TLUMOBAND.GETDESIGNERHIDE",
        "TLUMOBAND.SETDESIGNERHIDE",
        "TLUMOBAND.GETFINISHNEWPAGE",
        "TLUMOBAND.SETFINISHNEWPAGE",
        "TLUMOBAND.GETGROUPDATAVIEW",
        "TLUMOBAND.SETGROUPDATAVIEW",
        "TLUMOBAND.GETGROUPKEY",
        "TLUMOBAND.SETGROUPKEY",
        "TLUMOBAND.GETMINHEIGHTLEFT",
        "TLUMOBAND.SETMINHEIGHTLEFT",
        "TLUMOBAND.GETPOSITIONMODE",
        "TLUMOBAND.SETPOSITIONMODE",
        "TLUMOBAND.GETPOSITIONVALUE",
        "TLUMOBAND.SETPOSITIONVALUE",
        "TLUMOBAND.GETSTARTNEWPAGE",
        "TLUMOBAND.SETSTARTNEWPAGE",
        "TLUMOITERATEBAND.GETCOLUMNS",
        "TLUMOITERATEBAND.SETCOLUMNS",
        "TLUMOITERATEBAND.GETCOLUMNSPACING",
        "TLUMOITERATEBAND.SETCOLUMNSPACING",
        "TLUMOITERATEBAND.GETKEEPBODYTOGETHER",
        "TLUMOITERATEBAND.SETKEEPBODYTOGETHER",
        "TLUMOITERATEBAND.GETKEEPROWTOGETHER",
        "TLUMOITERATEBAND.SETKEEPROWTOGETHER",
        "TLUMOITERATEBAND.GETMAXROWS",
        "TLUMOITERATEBAND.SETMAXROWS",
        "TLUMOITERATEBAND.GETINITTOFIRST",
        "TLUMOITERATEBAND.SETINITTOFIRST",
        "TLUMOITERATEBAND.GETORPHANROWS",
        "TLUMOITERATEBAND.SETORPHANROWS",
        "TLUMOITERATEBAND.GETWIDOWROWS",
        "TLUMOITERATEBAND.SETWIDOWROWS",
        "TLUMODATABAND.GETDATAVIEW",
        "TLUMODATABAND.SETDATAVIEW",
        "TLUMODATABAND.GETDETAILKEY",
        "TLUMODATABAND.SETDETAILKEY",
        "TLUMODATABAND.GETMASTERDATAVIEW",
        "TLUMODATABAND.SETMASTERDATAVIEW",
        "TLUMODATABAND.GETMASTERKEY",
        "TLUMODATABAND.SETMASTERKEY",
        "TLUMODATABAND.GETSORTKEY",
        "TLUMODATABAND.SETSORTKEY",
        "TLUMODATACYCLE.GETDATAVIEW",
        "TLUMODATACYCLE.SETDATAVIEW",
        "TLUMODATACYCLE.GETDETAILKEY",
        "TLUMODATACYCLE.SETDETAILKEY",
        "TLUMODATACYCLE.GETINITTOFIRST",
        "TLUMODATACYCLE.SETINITTOFIRST",
        "TLUMODATACYCLE.GETMASTERDATAVIEW",
        "TLUMODATACYCLE.SETMASTERDATAVIEW",
        "TLUMODATACYCLE.GETMASTERKEY",
        "TLUMODATACYCLE.SETMASTERKEY",
        "TLUMODATACYCLE.GETMAXROWS",
        "TLUMODATACYCLE.SETMAXROWS",
        "TLUMODATACYCLE.GETSORTKEY",
        "TLUMODATACYCLE.SETSORTKEY"}},
      {"LMCSSTD",
       {"TLUMOFONTMASTER.GETFONT",
        "TLUMOFONTMASTER.SETFONT",
        "TLUMOPAGENUMINIT.GETINITVALUE",
        "TLUMOPAGENUMINIT.SETINITVALUE",
        "TLUMOPAGENUMINIT.GETINITDATAVIEW",
        "TLUMOPAGENUMINIT.SETINITDATAVIEW",
        "TLUMOPAGENUMINIT.GETINITDATAFIELD",
        "TLUMOPAGENUMINIT.SETINITDATAFIELD",
        "TLUMOCUSTOMTEXT.GETFONTMIRROR",
        "TLUMOCUSTOMTEXT.SETFONTMIRROR",
        "TLUMOCUSTOMTEXT.GETCOLOR",
        "TLUMOCUSTOMTEXT.SETCOLOR",
        "TLUMOCUSTOMTEXT.GETFONT",
        "TLUMOCUSTOMTEXT.SETFONT",
        "TLUMOTEXT.GETROTATION",
        "TLUMOTEXT.SETROTATION",
        "TLUMOTEXT.GETTRUNCATE",
        "TLUMOTEXT.SETTRUNCATE",
        "TLUMOSECTION.GETWASTEFIT",
        "TLUMOSECTION.SETWASTEFIT",
        "TLUMOBASEIMAGE.GETMATCHSIDE",
        "TLUMOBASEIMAGE.SETMATCHSIDE",
        "TLUMOBASEIMAGE.GETFILELINK",
        "TLUMOBASEIMAGE.SETFILELINK",
        "TLUMOBASEIMAGE.GETDATAFIELD",
        "TLUMOBASEIMAGE.SETDATAFIELD",
        "TLUMOBASEIMAGE.GETDATAVIEW",
        "TLUMOBASEIMAGE.SETDATAVIEW",
        "TLUMOGRAPHICIMAGE.IMAGENAME",
        "TLUMOGRAPHICIMAGE.IMAGEFILTER",
        "TLUMOMAILMERGEITEM.GETCASEMATTERS",
        "TLUMOMAILMERGEITEM.SETCASEMATTERS",
        "TLUMOMAILMERGEITEM.GETREPLACESTRING",
        "TLUMOMAILMERGEITEM.SETREPLACESTRING",
        "TLUMOMAILMERGEITEM.GETSEARCHTOKEN",
        "TLUMOMAILMERGEITEM.SETSEARCHTOKEN",
        "TLUMOMEMO.GETCONTAINSRTF",
        "TLUMOMEMO.SETCONTAINSRTF",
        "TLUMOMEMO.GETEXPANDPARENT",
        "TLUMOMEMO.SETEXPANDPARENT",
        "TLUMOMEMO.GETMEMOTEXT",
        "TLUMOMEMO.SETMEMOTEXT",
        "TLUMOMEMO.GETTRUNCATE",
        "TLUMOMEMO.SETTRUNCATE"}},
      {"LMDATA",
       {"TLUMODATAFIELD.GETDESCRIPTION",
        "TLUMODATAFIELD.SETDESCRIPTION",
        "TLUMODATAFIELD.GETFIELDNAME",
        "TLUMODATAFIELD.SETFIELDNAME",
        "TLUMODATAFIELD.GETFULLNAME",
        "TLUMODATAFIELD.SETFULLNAME",
        "TLUMODATAFIELD.GETNULLTEXT",
        "TLUMODATAFIELD.SETNULLTEXT",
        "TLUMODATAFIELD.GETSIZE",
        "TLUMODATAFIELD.SETSIZE",
        "TLUMODATAFIELD.DATATYPE",
        "TLUMODATAFIELD.ASSTRING",
        "TLUMODATAFIELD.ASBOOLEAN",
        "TLUMODATAFIELD.ASINTEGER",
        "TLUMODATAFIELD.ASFLOAT",
        "TLUMODATAFIELD.ASCURRENCY",
        "TLUMODATAFIELD.ASDATETIME",
        "TLUMODATAFIELD.ASDATE",
        "TLUMODATAFIELD.ASTIME",
        "TLUMODATAFIELD.ASBLOB",
        "TLUMODATAFIELD.DATASIZE",
        "TLUMODATAFIELD.ISNULL",
        "TLUMOFORMATTEDFIELD.GETDISPLAYFORMAT",
        "TLUMOFORMATTEDFIELD.SETDISPLAYFORMAT",
        "TLUMOBOOLEANFIELD.GETTEXTTRUE",
        "TLUMOBOOLEANFIELD.SETTEXTTRUE",
        "TLUMOBOOLEANFIELD.GETTEXTFALSE",
        "TLUMOBOOLEANFIELD.SETTEXTFALSE",
        "TLUMOBASEDATAVIEW.FIRST",
        "TLUMOBASEDATAVIEW.NEXT",
        "TLUMOBASEDATAVIEW.GETCURRENTROW",
        "TLUMOBASEDATAVIEW.EOF",
        "TLUMOBASEDATAVIEW.CHECKROWSLEFT",
        "TLUMOBASEDATAVIEW.FIELDBYNAME",
        "TLUMOBASEDATAVIEW.PEEK",
        "TLUMOBASEDATAVIEW.UNPEEK",
        "TLUMOBASEDATAVIEW.EMPTY",
        "TLUMOBASEDATAVIEW.SAVING",
        "TLUMODATAVIEW.GETACTIVE",
        "TLUMODATAVIEW.SETACTIVE",
        "TLUMODATAVIEW.GETCONNECTIONNAME",
        "TLUMODATAVIEW.SETCONNECTIONNAME",
        "TLUMODBAUTH.GETDATASOURCE",
        "TLUMODBAUTH.SETDATASOURCE",
        "TLUMODBAUTH.GETOPTIONS",
        "TLUMODBAUTH.SETOPTIONS",
        "TLUMODBAUTH.GETPASSWORD",
        "TLUMODBAUTH.SETPASSWORD",
        "TLUMODBAUTH.GETUSERNAME",
        "TLUMODBAUTH.SETUSERNAME",
        "TLUMODATABASE.GETAUTHDESIGN",
        "TLUMODATABASE.GETAUTHRUN",
        "TLUMODATABASE.GETLINKPOOLSIZE",
        "TLUMODATABASE.SETLINKPOOLSIZE",
        "TLUMODATABASE.GETLINKTYPE",
        "TLUMODATABASE.SETLINKTYPE",
        "TLUMODRIVERDATAVIEW.GETDATABASE",
        "TLUMODRIVERDATAVIEW.SETDATABASE",
        "TLUMODRIVERDATAVIEW.GETQUERY",
        "TLUMODRIVERDATAVIEW.SETQUERY",
        "TLUMOBASESECURITY.ISVALIDUSER",
        "TLUMOSIMPLESECURITY.SETCASEMATTERS",
        "TLUMOSIMPLESECURITY.GETCASEMATTERS",
        "TLUMOLOOKUPSECURITY.SETDATAVIEW",
        "TLUMOLOOKUPSECURITY.GETDATAVIEW",
        "TLUMOLOOKUPSECURITY.SETUSERFIELD",
        "TLUMOLOOKUPSECURITY.GETUSERFIELD",
        "TLUMOLOOKUPSECURITY.SETPASSWORDFIELD",
        "TLUMOLOOKUPSECURITY.GETPASSWORDFIELD"}},
      {"LMPROJ",
       {"TLUMOREPORT.GETALWAYSGENERATE",
        "TLUMOREPORT.SETALWAYSGENERATE",
        "TLUMOREPORT.GETCATEGORY",
        "TLUMOREPORT.SETCATEGORY",
        "TLUMOREPORT.GETCOPIES",
        "TLUMOREPORT.SETCOPIES",
        "TLUMOREPORT.GETFIRSTPAGE",
        "TLUMOREPORT.SETFIRSTPAGE",
        "TLUMOREPORT.GETCOLLATE",
        "TLUMOREPORT.SETCOLLATE",
        "TLUMOREPORT.GETDUPLEX",
        "TLUMOREPORT.SETDUPLEX",
        "TLUMOREPORT.GETMAXPAGES",
        "TLUMOREPORT.SETMAXPAGES",
        "TLUMOREPORT.GETPRINTER",
        "TLUMOREPORT.SETPRINTER",
        "TLUMOREPORT.GETRESOLUTION",
        "TLUMOREPORT.SETRESOLUTION",
        "TLUMOPROJECTMANAGER.GETUNITS",
        "TLUMOPROJECTMANAGER.SETUNITS",
        "TLUMOPROJECTMANAGER.GETUNITSFACTOR",
        "TLUMOPROJECTMANAGER.SETUNITSFACTOR",
        "TLUMOPROJECTMANAGER.FINDLUMOCOMPONENT",
        "TLUMOPROJECTMANAGER.SETPARAM",
        "TLUMOPROJECTMANAGER.GETPARAM"}},
  };
  return table;
}

namespace {

// Engine classes that no part of this system has: their natives stop the run.
const std::set<std::string, std::less<>> kAbsentClasses = {
    "TLUMODBAUTH",       "TLUMODATABASE",       "TLUMODRIVERDATAVIEW",
    "TLUMOBASESECURITY", "TLUMOSIMPLESECURITY", "TLUMOLOOKUPSECURITY"};

// Hand-written natives by Key(group, name), filled through AddNativeOperation and looked up while
// the table is registered. The map is a local static, so it exists at the first use, whichever
// function makes it. Entries stay here after registration; the copy given to the registry shares
// its state with them through the shared_ptr inside TLCNative.
std::map<std::string, TLCNative>& Operations() {
  static std::map<std::string, TLCNative> operations;
  return operations;
}

// How each table name came to be served, by the same keys as Operations. RegisterEngineNatives
// writes it, so it is empty until that has run and ResolutionOf then answers Missing.
std::map<std::string, TNativeResolution>& Resolutions() {
  static std::map<std::string, TNativeResolution> resolutions;
  return resolutions;
}

// One spelling for both maps: group "lmbase" with name "TBaseReport.Cr" gives
// "LMBASE.TBASEREPORT.CR", the form in which the registry stores its entry names too. Adding and
// finding must both go through here, otherwise an operation added in mixed case would not be found
// for its table name.
std::string Key(std::string_view group, std::string_view name) {
  return UpperCase(group) + "." + UpperCase(name);
}

}  // namespace

// Finds a class by its name in three steps: the report class directly, then the class registry,
// then the ancestors of the registered classes. Null means that none of them matched, and
// FindMemberProperty then gives up on the member.
const TClassInfo* EngineClass(std::string_view name) {
  if (SameText(name, "TBASEREPORT")) return &TBaseReport::StaticClass();
  // Asked before the ancestor search because it answers for a registered class without walking the
  // parent chain of each registered class.
  if (const TClassInfo* registered = GetClass(name)) return registered;
  // Abstract classes are not registered: they are found as ancestors of registered ones.
  for (const TClassInfo* info : RegisteredClasses()) {
    // Climbs from the registered class towards the root and stops at the first matching name. An
    // abstract class is therefore reachable only while at least one registered class descends from
    // it.
    for (const TClassInfo* c = info; c; c = c->Parent()) {
      if (SameText(c->Name(), name)) return c;
    }
  }
  // Reached as well for an abstract class without registered descendants; its GETx and SETx
  // members then end up as natives that stop the run, unless an operation serves them.
  return nullptr;
}

namespace {

// Makes a native whose failure waits until it is called. A module that merely mentions the name
// can still be bound, since the name has an index in the native table, and the run stops only when
// the code gets to the call.
TLCNative NotAvailable(const std::string& name) {
  // The name is captured by value because the lambda outlives the argument. Having a capture, the
  // lambda does not convert to a plain entry point, so TLCNative keeps it as shared state and
  // calls it through Invoke. The message is translated at the time of the call, not at
  // registration.
  return [name](TLCNativeCall& call) {
    NativeFault(call, Translate("not available in this version") + ": " + name);
  };
}

// The property a GETx or SETx native serves: the one found when the table was resolved,
// or, for a property that only descendants of the native's class publish, the object's
// own, looked up by name once for each class the native meets in a row.
class TPropertyOfNative {
 public:
  // A null fixed selects the lookup by object in Of. The name is stored even when fixed is given,
  // because SetProperty puts it into its read-only message.
  TPropertyOfNative(const TPropInfo* fixed, std::string name)
      : fixed_(fixed), name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  // The property found when the table was resolved, or null.
  const TPropInfo* Fixed() const { return fixed_; }
  // Without a fixed property, the answer depends on the object's own class and is remembered for
  // one class only. Objects of classes A, A, B cost two lookups; A, B, A cost three. The memory is
  // part of the native's state and so carries over from one call to the next, which is why this
  // method is not const.
  const TPropInfo& Of(TLCNativeCall& call, const TObject& object) {
    if (fixed_) return *fixed_;
    const TClassInfo& cls = object.ClassType();
    // Classes are compared by the address of their class info. At the first call last_class_ is
    // null, which no class's address equals, so the lookup takes place.
    if (&cls != last_class_) {
      const TPropInfo* own = cls.FindProperty(name_);
      // Faults before the remembered pair is touched, so last_class_ and last_property_ keep
      // belonging together and a class without the property is not remembered. The lines below
      // count on NativeFault not returning, as own is null here.
      if (!own) NativeFault(call, "The class " + cls.Name() + " has no property " + name_);
      last_class_ = &cls;
      last_property_ = own;
    }
    return *last_property_;
  }

 private:
  // Null when only descendants of the native's class publish a fitting property. The property
  // belongs to its class info and is not owned here.
  const TPropInfo* fixed_;
  // The property name without its GET or SET prefix, for example "FONTJUSTIFY".
  std::string name_;
  // Set together with last_property_: either both are null, or the second is the property found in
  // the first under name_.
  const TClassInfo* last_class_ = nullptr;
  const TPropInfo* last_property_ = nullptr;
};

// An object a component holds in a property (its font, say) reaches byte code as a handle
// too. It dies with the component, which does not announce it: its handle is dropped when
// the component is freed, so that a later call with it stops the run instead of reading
// freed memory.
class TSubObjectWatcher : public TComponent {
 public:
  // Created without an owner, so no other component frees it.
  TSubObjectWatcher() : TComponent(nullptr) {}
  // Ties an object to the component that holds it. Reading the same font property three times
  // leaves one notification request and one entry: the request is made for the first object only,
  // and the set ignores an object it already has.
  void Track(TComponent* owner, TObject* object) {
    auto& objects = held_[owner];
    // An empty set means that operator[] has just created the entry, because Notification erases
    // entries whole and leaves no empty ones behind. The owner must be asked now, since later
    // objects of the same owner skip this step.
    if (objects.empty()) owner->FreeNotification(this);
    objects.insert(object);
  }

 protected:
  // The base class gets the notification first, whatever it is about. Only a removal matters here,
  // and a component that has no entry is ignored, so objects are forgotten just for the component
  // that held them.
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation != TOperation::opRemove) return;
    auto found = held_.find(component);
    if (found == held_.end()) return;
    for (TObject* object : found->second) ScriptObjects().Forget(object);
    // The map is keyed by address. If the entry stayed, a new component allocated at the same
    // address would find a set that is not empty, Track would not ask it for a notification, and
    // its objects would keep their handles after it was freed.
    held_.erase(found);
  }

 private:
  // Holding component to the objects handed out from its properties. Neither side is owned; the
  // pointers are valid only until the component's removal is announced, which is when the entry
  // goes.
  std::map<TComponent*, std::set<TObject*>> held_;
};

// The handle of an object property's value; one that is not a component is tied to the
// component that holds it.
void SetPropertyObjectResult(TLCNativeCall& call, const TObject& holder, TObject* value) {
  // Null goes straight through as a nil result, and a value that is itself a component is handed
  // out without being tied to its holder.
  if (value && !dynamic_cast<TComponent*>(value)) {
    // The getter sees its object as const, while asking for a free notification needs a component
    // that can be changed. The cast gives null when the holder is no component; nothing would then
    // announce the end of the value, so the call is refused.
    auto* owner = dynamic_cast<TComponent*>(const_cast<TObject*>(&holder));
    if (!owner) NativeFault(call, "An object that no component holds cannot be handed to code");
    // Lives as long as the process: components freed at any time notify it.
    static auto* watcher = new TSubObjectWatcher;
    // Comes before the result is set, so the owner is already being watched when the code receives
    // the handle.
    watcher->Track(owner, value);
  }
  call.SetObjectResult(value);
}

// What a GETx or SETx native keeps: the class it names and the property it serves.
struct TPropertyNative {
  // The class named in the table, which may be an ancestor of the class of the objects that
  // arrive. The object argument is checked against it on each call.
  const TClassInfo* Class;
  // Changes during calls because of the class it remembers, hence the non-const reference returned
  // by Of.
  TPropertyOfNative Property;

  // The cast is unchecked. It holds because PropertyGetter and PropertySetter pair their entry
  // points with a state of exactly this type; an entry that uses Of must not be registered with
  // any other state.
  static TPropertyNative& Of(TLCNativeCall& call) {
    return *static_cast<TPropertyNative*>(call.State());
  }
};

// Reads the object from the first argument, finds its property and passes on the value of the
// first accessor that is present. The type the accessor returns picks the overload of SetResult:
// integer, floating point or string. If there is no accessor at all, the result stays at the zero
// the call started with.
void GetProperty(TLCNativeCall& call) {
  TPropertyNative& native = TPropertyNative::Of(call);
  TNativeArgs args(call);
  const TObject& object = args.Object(*native.Class);
  // Has to follow the reading of the object, because without a fixed property it is the object's
  // class that decides which property is meant.
  const TPropInfo& p = native.Property.Of(call, object);
  if (p.GetOrd) {
    call.SetResult(p.GetOrd(object));
  } else if (p.GetFloat) {
    call.SetResult(p.GetFloat(object));
  } else if (p.GetStr) {
    call.SetResult(p.GetStr(object));
  } else if (p.GetObj) {
    // Does not call SetObjectResult directly: a value that is no component must first be tied to
    // the object it was read from.
    SetPropertyObjectResult(call, object, p.GetObj(object));
  }
}

// The getter of an ordinal property the class itself publishes: the most common read, with
// nothing to decide on the way.
void GetFixedOrdinalProperty(TLCNativeCall& call) {
  TPropertyNative& native = TPropertyNative::Of(call);
  TNativeArgs args(call);
  const TObject& object = args.Object(*native.Class);
  // Neither Fixed() nor GetOrd is tested here. PropertyGetter installs this entry only when both
  // exist, and that condition must be kept if the choice there is ever changed.
  call.SetResult(native.Property.Fixed()->GetOrd(object));
}

// Chooses the entry point once, at registration, so that the common case needs no decision in the
// call. The owner is kept by address and must live as long as the native. Each native gets a state
// of its own, so the class remembered by one getter does not disturb another.
TLCNative PropertyGetter(const TClassInfo& owner, const TPropInfo* fixed, std::string name) {
  // With a null fixed the property is known only once an object arrives, and so is its kind;
  // GetProperty, which tests the accessors, has to serve it then.
  const bool ordinal = fixed && fixed->GetOrd;
  return TLCNative(ordinal ? &GetFixedOrdinalProperty : &GetProperty,
                   std::make_shared<TPropertyNative>(
                       TPropertyNative{&owner, TPropertyOfNative(fixed, std::move(name))}));
}

// Takes the object from the first argument and the value from the words after it. TNativeArgs
// moves forward with each read, so the object has to be read before the value, and each branch
// must read the value in the form its setter takes.
void SetProperty(TLCNativeCall& call) {
  TPropertyNative& native = TPropertyNative::Of(call);
  TNativeArgs args(call);
  TObject& object = args.Object(*native.Class);
  const TPropInfo& p = native.Property.Of(call, object);
  // A fixed property was already found writable when the table was resolved. The test matters for
  // one looked up by object: a single registered descendant with a writable property is enough to
  // register the setter, while the class of this object may publish the property as read-only.
  if (!p.IsWritable())
    NativeFault(call, "The property " + native.Property.Name() + " is read-only");
  if (p.SetOrd) {
    const int32_t value = args.Integer();
    // An enumeration value is an index into the identifiers of its type. With three identifiers, 0
    // to 2 pass, while 3 and -1 stop the run before the setter is reached. The negative test comes
    // first, so the cast to an unsigned size only sees values from 0 up. Other ordinal kinds go to
    // their setter without a range test here.
    if (p.Kind == TTypeKind::tkEnumeration &&
        (value < 0 || static_cast<size_t>(value) >= p.EnumType->Identifiers.size())) {
      NativeFault(call, "Value " + std::to_string(value) + " out of range for " + p.Name);
    }
    p.SetOrd(object, value);
  } else if (p.SetFloat) {
    // Float takes three argument words, not one, as the number arrives as a ten-byte extended.
    p.SetFloat(object, args.Float());
  } else if (p.SetStr) {
    p.SetStr(object, args.String());
  } else if (p.SetObj) {
    // Unlike the object whose property is set, the value may be nil, which lets code clear a
    // reference. The property's own class, not the native's, is the one the value is checked
    // against.
    const TClassInfo* value_class = p.PropClass();
    p.SetObj(object, value_class ? args.ObjectOrNil(*value_class) : nullptr);
  }
}

// The counterpart of PropertyGetter, with the same kind of state. It has a single entry point: the
// tests for writability and range are made in the call, so there is no shorter path to choose.
TLCNative PropertySetter(const TClassInfo& owner, const TPropInfo* fixed, std::string name) {
  return TLCNative(&SetProperty, std::make_shared<TPropertyNative>(TPropertyNative{
                                     &owner, TPropertyOfNative(fixed, std::move(name))}));
}

// One accessor is enough. The four tested here are those GetProperty can pass on, so a new kind of
// accessor has to be added in both places; otherwise a getter would be registered that leaves its
// result at zero, or a readable property would not be found.
bool Readable(const TPropInfo& p) {
  return p.GetOrd || p.GetFloat || p.GetStr || p.GetObj;
}

// The property of the class, or of a registered descendant (null with found set).
const TPropInfo* ClassProperty(const TClassInfo& cls, std::string_view name, bool getter,
                               bool& found) {
  // The direction decides: a read-only property fits a GETx member but not the SETx member of the
  // same name. A null from FindProperty fits neither.
  auto fits = [getter](const TPropInfo* p) {
    return p && (getter ? Readable(*p) : p->IsWritable());
  };
  // A property the class itself offers is the same for each object the native accepts, so it can
  // be fixed now and needs no lookup during calls.
  const TPropInfo* own = cls.FindProperty(name);
  found = fits(own);
  if (found) return own;
  // Only tells whether some registered descendant has a fitting property. Which one is left open,
  // because two descendants may each publish their own under the same name; TPropertyOfNative
  // picks it by the object. The search goes on after a hit, which changes nothing, as found is not
  // reset.
  for (const TClassInfo* info : RegisteredClasses()) {
    if (info->InheritsFrom(cls) && fits(info->FindProperty(name))) found = true;
  }
  // Null has two meanings, told apart by found: true means to look the property up by object,
  // false means that there is nothing to serve.
  return nullptr;
}

// The published property a GETx or SETx member names, with its class; false otherwise.
bool FindMemberProperty(std::string_view name, TLCNative& native) {
  // "TLUMOCONTROL.GETFONTJUSTIFY" splits into the class "TLUMOCONTROL" and the member
  // "GETFONTJUSTIFY", which leaves the property "FONTJUSTIFY". A plain function such as "LENGTH"
  // has no dot and is turned away at once.
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view member = name.substr(dot + 1);
  // The prefix alone decides, so a method like "TBASEREPORT.SETPEN" is also taken for a setter,
  // here of a property "PEN". That is one reason why RegisterEngineNatives looks for a
  // hand-written operation before it comes here.
  const bool getter = member.starts_with("GET");
  if (!getter && !member.starts_with("SET")) return false;
  const TClassInfo* cls = EngineClass(name.substr(0, dot));
  if (!cls) return false;
  // Copied out of the name because the native keeps the text for later lookups and messages.
  const std::string property(member.substr(3));
  bool found = false;
  const TPropInfo* fixed = ClassProperty(*cls, property, getter, found);
  // On each path that returns false, native is left as the caller passed it.
  if (!found) return false;
  native = getter ? PropertyGetter(*cls, fixed, property) : PropertySetter(*cls, fixed, property);
  return true;
}

}  // namespace

// The one way by which the natives here stop a run. Callers count on it not returning: after a
// refusal, SetProperty would otherwise go on to write the value, and TPropertyOfNative would use a
// property it did not find.
void NativeFault(TLCNativeCall& call, const std::string& message) {
  call.Runner().Fault(message);
}

// Puts a ten-byte extended together from three argument words. For 1.0 they are 0x3FFF, 0x80000000
// and 0: the eight low bytes become seven zeros and 0x80, and the last two become 0xFF and 0x3F.
double TNativeArgs::Float() {
  // argval appends the two trailing bytes first, then the whole words from last to first.
  const uint32_t high = call_.Word(next_);
  const uint32_t middle = call_.Word(next_ + 1);
  const uint32_t low = call_.Word(next_ + 2);
  // The number uses up three words, so the next argument starts three further on. Word has already
  // stopped the run if one of them was missing.
  next_ += 3;
  TExtendedBytes bytes{};
  // Shifting writes the lowest byte first, whatever the byte order of the machine: a low word of
  // 0x04030201 gives the bytes 1, 2, 3, 4. The middle word fills positions 4 to 7 in the same way.
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(low >> (8 * i));
    bytes[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(middle >> (8 * i));
  }
  // Only the lower 16 bits of this word belong to the number, the sign and exponent of the
  // extended; whatever is in its upper half is ignored.
  bytes[8] = static_cast<uint8_t>(high);
  bytes[9] = static_cast<uint8_t>(high >> 8);
  return DecodeExtended(bytes);
}

void TNativeArgs::Refuse(TLCNativeCall& call, TLCObjectTable::TCheck check, const TObject* object,
                         const TClassInfo& expected) {
  // The object is looked at only in this case, where its class goes into the message. For the
  // other outcomes of the check the pointer is not used, so it need not point to a live object.
  if (check == TLCObjectTable::TCheck::WrongClass) {
    NativeFault(call, "An object of class " + object->ClassType().Name() + " where a " +
                          expected.Name() + " is expected");
  }
  NativeFault(call, "Invalid object handle");
}

// With nil there is no object whose class could be named, so the message gives the expected class
// alone.
void TNativeArgs::RefuseNil(TLCNativeCall& call, const TClassInfo& expected) {
  NativeFault(call, "A nil object where a " + expected.Name() + " is expected");
}

// A second operation under the same key replaces the first. It must be added before
// RegisterEngineNatives reaches the name, because the table is walked once and an operation added
// later is not picked up. A key that the table does not list is stored but not registered from
// here.
void AddNativeOperation(std::string_view group, std::string_view name, TLCNative function) {
  Operations()[Key(group, name)] = std::move(function);
}

// Missing means that the name is not in the table, or that registration has not run yet. A listed
// name that nothing serves gives NotAvailable instead. The case of the arguments does not matter,
// since Key brings them to upper case.
TNativeResolution ResolutionOf(std::string_view group, std::string_view name) {
  auto found = Resolutions().find(Key(group, name));
  return found == Resolutions().end() ? TNativeResolution::Missing : found->second;
}

// Gives each name of the table a native, in a fixed order of preference: absent classes are
// refused, then come operations, then properties, and whatever remains is refused. The classes and
// the operations have to be in place before the walk, since each name is resolved only once.
void RegisterEngineNatives() {
  // Makes later calls do nothing. Walking the table again would replace natives that had since
  // been registered under the same names. The flag is set before the work starts, so a call made
  // from within the steps below returns as well.
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Must come before the walk: EngineClass and ClassProperty search the registered classes, and
  // without them the members of those classes would be resolved as not available.
  EnsureLumoClassesRegistered();
  // The three calls stand ahead of the loop because it looks operations up as it goes; an
  // operation missing at that point would leave its name to the property search or to a refusal.
  AddSysFuncOperations();
  AddCanvasOperations();
  AddProjectOperations();
  for (const TNativeGroup& group : EngineNativeTable()) {
    for (std::string_view name : group.Natives) {
      const std::string key = Key(group.Name, name);
      // For a name without a dot, find returns npos and substr gives the whole name: "LENGTH"
      // stays "LENGTH", which is none of the absent classes.
      const std::string class_name(name.substr(0, name.find('.')));
      TLCNative native;
      // The starting value covers both branches that refuse the name; only an operation or a
      // property changes it.
      TNativeResolution resolution = TNativeResolution::NotAvailable;
      auto operation = Operations().find(key);
      // Tested first, so that neither an operation nor a property can bring a member of these
      // classes to life.
      if (kAbsentClasses.count(class_name)) {
        native = NotAvailable(std::string(name));  // never served, whatever is registered
      } else if (operation != Operations().end()) {
        // A copy, which leaves the entry in Operations intact. Both copies point to the same
        // state, if the operation has one.
        native = operation->second;
        resolution = TNativeResolution::Operation;
      } else if (FindMemberProperty(name, native)) {
        // FindMemberProperty has already stored the getter or setter in native when it returns
        // true.
        resolution = TNativeResolution::Property;
      } else {
        native = NotAvailable(std::string(name));
      }
      // Refused names are registered too, so code that uses them is bound to an index whose native
      // reports the name. Group "LMBASE" and name "TBASEREPORT.CR" give the registry entry the
      // same text as key. The native is moved away here and must not be used afterwards.
      RegisterNative(std::move(native), name, group.Name);
      Resolutions()[key] = resolution;
    }
  }
}

}  // namespace lumo
