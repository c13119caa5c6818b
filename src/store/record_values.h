#pragma once
// The eleven text values of the buyer record under one place's product root,
// read only until one is set. The card number is apart: it is raw bytes.
#include <array>
#include <string>

#include "registry/registry_string.h"
#include "store/buyer_record.h"

struct RecordTexts {
  explicit RecordTexts(const RegistryPlace& place)
      : compname(place, "compname", ""),
        email(place, "email", ""),
        actnum(place, "actnum", ""),
        name(place, "name", ""),
        addr(place, "addr", ""),
        tel(place, "tel", ""),
        cname(place, "cname", ""),
        caddr(place, "caddr", ""),
        ctel(place, "ctel", ""),
        cardtype(place, "cardtype", ""),
        carddt(place, "carddt", "") {}

  std::array<CRegistryString*, 11> All() {
    return {&compname, &email, &actnum, &name, &addr, &tel, &cname, &caddr, &ctel, &cardtype, &carddt};
  }

  CRegistryString compname, email, actnum, name, addr, tel, cname, caddr, ctel, cardtype, carddt;
};
