#pragma once
// Ids of the component's dialog templates and their controls, shared by the
// resource script and the dialog classes.

// SOCKS proxy settings.
#define IDD_SOCKS_SETTINGS 187
#define IDC_SOCKS_SERVER 1024
#define IDC_SOCKS_PORT 1025
#define IDC_SOCKS_ENABLE 1026

// Password entry (with Erase Info) and password choice.
#define IDD_PASSWORD 196
#define IDD_CHOOSE_PASSWORD 197
#define IDC_PASSWORD 1060
#define IDC_PASSWORD_AGAIN 1090
#define IDC_PASSWORD_PROMPT 1113
#define IDC_ERASE_INFO 1013

// Transaction progress, with its stage images (lit and unlit forms).
#define IDD_PROGRESS 132
#define IDC_PROGRESS_STATUS 1005
#define IDC_PROGRESS_AUTHORIZING 1018
#define IDC_PROGRESS_SENDING 1019
#define IDB_AUTHORIZING_LIT 180
#define IDB_SENDING_UNLIT 181
#define IDB_SENDING_LIT 182
#define IDB_AUTHORIZING_UNLIT 184

// Billing information. The user's fields on the left, the cardholder's on
// the right; Erase Info shares its id with the password dialog's.
#define IDD_BILLING 194
#define IDC_BILLING_USER_NAME 1015
#define IDC_BILLING_USER_ADDRESS 1016
#define IDC_BILLING_USER_PHONE 1109
#define IDC_BILLING_EMAIL 1120
#define IDC_BILLING_COMPANY 1000
#define IDC_BILLING_CARD_NUMBER 1110
#define IDC_BILLING_MASTERCARD 1112
#define IDC_BILLING_VISA 1102
#define IDC_BILLING_CARDHOLDER_NAME 1116
#define IDC_BILLING_CARDHOLDER_ADDRESS 1117
#define IDC_BILLING_CARDHOLDER_PHONE 1118
#define IDC_BILLING_PASSWORD 1014
#define IDC_BILLING_MONTH 1027
#define IDC_BILLING_YEAR 1028

// Order confirmation.
#define IDD_ORDER 207
#define IDC_ORDER_TAX_CHECK 1125
#define IDC_ORDER_CARDHOLDER_NAME 1133
#define IDC_ORDER_CARDHOLDER_ADDRESS 1016
#define IDC_ORDER_CARDHOLDER_PHONE 1109
#define IDC_ORDER_CARD_NUMBER 1110
#define IDC_ORDER_VISA 1134
#define IDC_ORDER_MASTERCARD 1103
#define IDC_ORDER_EDIT_SETTINGS 1012
#define IDC_ORDER_ITEM 1121
#define IDC_ORDER_PRICE 1122
#define IDC_ORDER_TAX 1123
#define IDC_ORDER_TOTAL 1124
#define IDC_ORDER_MONTH 1027
#define IDC_ORDER_YEAR 1028
