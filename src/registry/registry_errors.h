#pragma once
// Every registry failure is thrown as one of these empty classes; the type
// alone says what went wrong.

class CRegistryError {};

// Read failures.
class CRegistryEGet : public CRegistryError {};
// A typed read found the value absent, too long or of another registry type.
class CRegistryEType : public CRegistryEGet {};
// The product root was composed before the product was set.
class CRegistryEName : public CRegistryError {};
// A key could be neither opened nor created.
class CRegistryECreate : public CRegistryError {};
// Deleting a value failed.
class CRegistryEDel : public CRegistryError {};
// Writing a value failed.
class CRegistryESet : public CRegistryError {};
