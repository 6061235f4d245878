#include "platform/NumericLocale.h"

#include <locale.h>

TClassicNumbers::TClassicNumbers()
{
    // A copy of what the thread uses now, with only the numbers replaced.
    locale_t base = duplocale(uselocale(static_cast<locale_t>(0)));
    if (!base)
        return;
    locale_t own = newlocale(LC_NUMERIC_MASK, "C", base);
    if (!own) {
        freelocale(base);
        return;
    }
    FOwn = own;
    FPrevious = uselocale(own);
}

TClassicNumbers::~TClassicNumbers()
{
    if (!FOwn)
        return;
    uselocale(static_cast<locale_t>(FPrevious));
    freelocale(static_cast<locale_t>(FOwn));
}
