#pragma once
// Ids of the component's dialog templates and their controls, shared by the
// resource script and the dialog classes.

// SOCKS proxy settings.
#define IDD_SOCKS_SETTINGS 187
#define IDC_SOCKS_SERVER 1024
#define IDC_SOCKS_PORT 1025
#define IDC_SOCKS_ENABLE 1026
