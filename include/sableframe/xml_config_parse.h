// The configuration parser object: what CreateXmlConfigParse gives the host.
#ifndef SABLEFRAME_XML_CONFIG_PARSE_H
#define SABLEFRAME_XML_CONFIG_PARSE_H

#include "sableframe/config_records.h"
#include "sableframe/sable_framework.h"

// Loads a configuration folder (the further files beside the main file, newest first, then the
// main file) or one PAC file, and answers queries. One caller at a time; records and texts it
// hands out belong to the object.
class XmlConfigParse {
  SABLE_INTERFACE_SLOT0(XmlConfigParse)

  // Slot 1: pacMode 0 replaces everything with the products of fileName's folder; non-zero
  // reads fileName alone and adds its products as "PAC_" + name. Gives 1 when loaded, else 0.
  virtual int32_t LoadConfig(const SableWChar* fileName, int32_t pacMode) noexcept = 0;
  // Slot 2: the number of products loaded.
  virtual int32_t GetProductCount() noexcept = 0;
  // Slot 3: the name of the product read last in PAC mode, or an empty text.
  virtual const SableWChar* GetPacProductName() noexcept = 0;
  // Slot 4: writes "name;" for each product in load order while it fits with a terminator in
  // capacity characters; *length gets the characters written. Writes nothing for capacity 0 or
  // a null buffer or length.
  virtual void GetProductNames(SableWChar* buffer, uint32_t capacity, uint32_t* length) noexcept = 0;
  // Slot 5: the product's record, or null; valid until the next folder load, Release, or a PAC
  // read that replaces this product. The record is read on the first call for its product: when
  // memory runs out then, the result is null and the product stays as loaded (a later call may
  // read it); a partly read record is never handed out.
  virtual const ProductInfo* FindProduct(const SableWChar* name) noexcept = 0;
  // Slot 6: the file that defined the product, or null. The text is shared by the process, one
  // per file whichever parser object asks, and stays valid and unchanged until the library is
  // unloaded, so any thread may read it.
  virtual const SableWChar* GetProductSourceFile(const SableWChar* name) noexcept = 0;
  // Slot 7: destroys the object.
  virtual void Release() noexcept = 0;
};

extern "C" {
// Writes a new parser object through out and gives 1; 0 when no memory could be obtained or
// out is null.
SABLE_API int32_t CreateXmlConfigParse(XmlConfigParse** out);
}

#endif  // SABLEFRAME_XML_CONFIG_PARSE_H
