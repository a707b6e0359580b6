// The game's four entry points, called by the host. The shutdown entry is linked as `cart_end`: the name
// `_end` is taken by the linker for the end of the data segment.
#ifndef SZORBIX_ENTRY_H
#define SZORBIX_ENTRY_H

#ifdef __cplusplus
extern "C" {
#endif

void cart_init(void);
void cart_update(float dt);
void cart_draw(void);
void cart_end(void);

#ifdef __cplusplus
}
#endif

#endif
