// Resource ids shared by the resource script and the dialog procedure.
#pragma once

#define IDB_BANNER 300
#define IDI_TARVOLIN_GROUP 200
#define IDR_MODULE 500
#define IDC_CLOSE 3002
#define IDC_NONE 65535
