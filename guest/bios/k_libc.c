/* QuillBIOS C library services of the A0h table: memory and string functions, number
 * conversions, searching and sorting, rand/srand and the heap (InitHeap, malloc, free,
 * calloc, realloc), plus the kernel's own small heap (B0h:00h/01h). Null pointers and sizes
 * past 0x7FFFFFFF are refused as the console's kernel refuses them; unlike it, the functions
 * return the C library's results (memcmp compares the differing bytes, memmove copies n
 * bytes, strstr finds overlapping matches, realloc copies no more than the old block). */
#include "k_kernel.h"

#define TOO_LONG(n) ((n) > 0x7FFFFFFFu)

/* ------------------------------------------------------------------------------------------
 * Memory */

void *k_memcpy(void *dst, const void *src, u32 n) {
    if (!dst || TOO_LONG(n)) return 0;
    u8 *d = dst;
    const u8 *s = src;
    while (n--) *d++ = *s++;
    return dst;
}

void *k_memset(void *dst, u32 c, u32 n) {
    if (!dst || TOO_LONG(n)) return 0;
    volatile u8 *d = dst;
    while (n--) *d++ = (u8)c;
    return dst;
}

void *k_memmove(void *dst, const void *src, u32 n) {
    if (!dst || TOO_LONG(n)) return 0;
    u8 *d = dst;
    const u8 *s = src;
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return dst;
}

int k_memcmp(const void *a, const void *b, u32 n) {
    if (!a || !b || TOO_LONG(n)) return 0;
    const u8 *x = a, *y = b;
    for (; n; --n, ++x, ++y)
        if (*x != *y) return (int)*x - (int)*y;
    return 0;
}

void *k_memchr(const void *s, u32 c, u32 n) {
    if (!s || TOO_LONG(n)) return 0;
    const u8 *p = s;
    for (; n; --n, ++p)
        if (*p == (u8)c) return (void *)p;
    return 0;
}

/* bcopy (A0h:27h) takes its source first and returns it. */
void *k_bcopy(const void *src, void *dst, u32 n) {
    k_memmove(dst, src, n);
    return (void *)src;
}

void *k_bzero(void *dst, u32 n) { return k_memset(dst, 0, n); }

/* ------------------------------------------------------------------------------------------
 * Strings */

u32 k_strlen(const char *s) {
    if (!s) return 0;
    u32 n = 0;
    while (s[n]) ++n;
    return n;
}

int k_strcmp(const char *a, const char *b) {
    if (!a || !b) return a == b ? 0 : a ? 1 : -1;
    while (*a && *a == *b) ++a, ++b;
    return (int)(u8)*a - (int)(u8)*b;
}

int k_strncmp(const char *a, const char *b, u32 n) {
    if (!a || !b) return a == b ? 0 : a ? 1 : -1;
    for (; n; --n, ++a, ++b) {
        if (*a != *b) return (int)(u8)*a - (int)(u8)*b;
        if (!*a) return 0;
    }
    return 0;
}

char *k_strcpy(char *d, const char *s) {
    if (!d || !s) return 0;
    char *r = d;
    while ((*d++ = *s++) != 0) {
    }
    return r;
}

char *k_strncpy(char *d, const char *s, u32 n) {
    if (!d || !s) return 0;
    u32 i = 0;
    for (; i < n && s[i]; ++i) d[i] = s[i];
    for (; i < n; ++i) d[i] = 0;
    return d;
}

char *k_strcat(char *d, const char *s) {
    if (!d || !s) return 0;
    k_strcpy(d + k_strlen(d), s);
    return d;
}

char *k_strncat(char *d, const char *s, u32 n) {
    if (!d || !s) return 0;
    char *e = d + k_strlen(d);
    while (n-- && *s) *e++ = *s++;
    *e = 0;
    return d;
}

char *k_strchr(const char *s, int c) {
    if (!s) return 0;
    for (;; ++s) {
        if (*s == (char)c) return (char *)s;
        if (!*s) return 0;
    }
}

char *k_strrchr(const char *s, int c) {
    if (!s) return 0;
    const char *last = 0;
    for (;; ++s) {
        if (*s == (char)c) last = s;
        if (!*s) return (char *)last;
    }
}

char *k_strpbrk(const char *s, const char *set) {
    if (!s || !set) return 0;
    for (; *s; ++s)
        if (k_strchr(set, *s)) return (char *)s;
    return 0;
}

u32 k_strspn(const char *s, const char *set) {
    if (!s || !set) return 0;
    u32 n = 0;
    while (s[n] && k_strchr(set, s[n])) ++n;
    return n;
}

u32 k_strcspn(const char *s, const char *set) {
    if (!s || !set) return 0;
    u32 n = 0;
    while (s[n] && !k_strchr(set, s[n])) ++n;
    return n;
}

char *k_strstr(const char *s, const char *want) {
    if (!s || !want) return 0;
    const u32 n = k_strlen(want);
    for (; *s; ++s)
        if (k_strncmp(s, want, n) == 0) return (char *)s;
    return n == 0 ? (char *)s : 0;
}

/* strtok (A0h:23h) cuts the string in place, C's way. */
static char *s_tok_next;
char *k_strtok(char *s, const char *sep) {
    if (!s) s = s_tok_next;
    if (!s || !sep) return 0;
    s += k_strspn(s, sep);
    if (!*s) {
        s_tok_next = 0;
        return 0;
    }
    char *end = s + k_strcspn(s, sep);
    s_tok_next = *end ? end + 1 : 0;
    *end = 0;
    return s;
}

int k_toupper(int c) { return (c & 0xFF) >= 'a' && (c & 0xFF) <= 'z' ? (c & 0xFF) - 32 : c & 0xFF; }
int k_tolower(int c) { return (c & 0xFF) >= 'A' && (c & 0xFF) <= 'Z' ? (c & 0xFF) + 32 : c & 0xFF; }

/* ------------------------------------------------------------------------------------------
 * Numbers */

/* todigit (A0h:0Ah): the digit's value, letters from 10 on, 9999999 for anything else. */
u32 k_todigit(u32 c) {
    c &= 0xFF;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 9999999u;
}

static int is_space(int c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

/* Base 0 takes "0x" as 16, "0b" as 2 and a leading 0 as 8; bases 16 and 2 accept their
 * prefix. *neg tells a leading '-' when signed. */
static u32 convert(const char *s, char **endp, u32 base, int sign_ok, int *neg) {
    const char *p = s;
    *neg = 0;
    if (!s) {
        if (endp) *endp = 0;
        return 0;
    }
    while (is_space(*p)) ++p;
    if (sign_ok && (*p == '-' || *p == '+')) *neg = *p++ == '-';
    const int x = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    const int b = p[0] == '0' && (p[1] == 'b' || p[1] == 'B');
    if ((base == 0 || base == 16) && x && k_todigit((u8)p[2]) < 16) p += 2, base = 16;
    else if ((base == 0 || base == 2) && b && k_todigit((u8)p[2]) < 2) p += 2, base = 2;
    else if (base == 0) base = p[0] == '0' ? 8 : 10;
    u32 v = 0;
    const char *digits = p;
    if (base >= 2 && base <= 36)
        for (u32 d; (d = k_todigit((u8)*p)) < base; ++p) v = v * base + d;
    if (endp) *endp = (char *)(p == digits ? s : p);
    return v;
}

u32 k_strtoul(const char *s, char **endp, u32 base) {
    int neg;
    const u32 v = convert(s, endp, base, 1, &neg);
    return neg ? 0u - v : v;
}

s32 k_strtol(const char *s, char **endp, u32 base) {
    int neg;
    const u32 v = convert(s, endp, base, 1, &neg);
    return (s32)(neg ? 0u - v : v);
}

s32 k_atoi(const char *s) { return k_strtol(s, 0, 10); }

/* atob (A0h:12h): the value at dst, the end of the number returned. */
char *k_atob(const char *s, s32 *dst) {
    char *end;
    const s32 v = k_strtol(s, &end, 10);
    if (dst) *dst = v;
    return end;
}

s32 k_abs(s32 v) { return v < 0 ? (s32)(0u - (u32)v) : v; }

static u32 s_rand_seed = 1;

u32 k_rand(void) {
    s_rand_seed = s_rand_seed * 0x41C64E6Du + 0x3039u;
    return (s_rand_seed >> 16) & 0x7FFFu;
}

u32 k_srand(u32 seed) {
    s_rand_seed = seed;
    return 0;
}

/* ------------------------------------------------------------------------------------------
 * Searching and sorting, with the caller's comparison function. */

typedef int (*Compare)(const void *, const void *);

static void swap_bytes(u8 *a, u8 *b, u32 w) {
    while (w--) {
        const u8 t = *a;
        *a++ = *b;
        *b++ = t;
    }
}

/* qsort (A0h:31h): a heap sort, in place (no temporary block). */
static void sift_down(u8 *base, u32 root, u32 n, u32 w, Compare cmp) {
    for (;;) {
        u32 child = 2 * root + 1;
        if (child >= n) return;
        if (child + 1 < n && cmp(base + child * w, base + (child + 1) * w) < 0) ++child;
        if (cmp(base + root * w, base + child * w) >= 0) return;
        swap_bytes(base + root * w, base + child * w, w);
        root = child;
    }
}

u32 k_qsort(void *base, u32 n, u32 w, Compare cmp) {
    if (!base || !cmp || w == 0 || n < 2) return 0;
    u8 *b = base;
    for (u32 i = n / 2; i-- > 0;) sift_down(b, i, n, w, cmp);
    for (u32 end = n - 1; end > 0; --end) {
        swap_bytes(b, b + end * w, w);
        sift_down(b, 0, end, w, cmp);
    }
    return 0;
}

void *k_lsearch(const void *key, void *base, u32 n, u32 w, Compare cmp) {
    if (!base || !cmp) return 0;
    u8 *b = base;
    for (u32 i = 0; i < n; ++i)
        if (cmp(key, b + i * w) == 0) return b + i * w;
    return 0;
}

void *k_bsearch(const void *key, void *base, u32 n, u32 w, Compare cmp) {
    if (!base || !cmp) return 0;
    u8 *b = base;
    u32 lo = 0, hi = n;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        const int c = cmp(key, b + mid * w);
        if (c == 0) return b + mid * w;
        if (c < 0) hi = mid;
        else lo = mid + 1;
    }
    return 0;
}

/* ------------------------------------------------------------------------------------------
 * Heaps: blocks one after another, each a header word (the block's size in bytes, bit 0 set
 * while free) followed by its bytes; free neighbours merge as allocation walks over them. */

typedef struct {
    u32 *start, *end;
} Heap;

static Heap s_heap, s_kernel_heap;
static u32 s_kernel_arena[0x100] KBUF;

static void heap_init(Heap *h, u32 addr, u32 size) {
    const u32 a = (addr + 3u) & ~3u;
    const u32 e = (addr + size) & ~3u;
    if (addr == 0 || size < 8 || e < a + 8) {
        h->start = h->end = 0;
        return;
    }
    h->start = (u32 *)a;
    h->end = (u32 *)e;
    h->start[0] = (e - a - 4) | 1u;
}

static void *heap_alloc(Heap *h, u32 size) {
    if (!h->start || size > 0x7FFFFFF0u) return 0;
    size = size == 0 ? 4 : (size + 3u) & ~3u;
    for (u32 *b = h->start; b < h->end;) {
        u32 len = b[0] & ~3u;
        if (b[0] & 1u) {
            /* Merge the free blocks that follow. */
            for (u32 *n = b + 1 + len / 4; n < h->end && (n[0] & 1u); n = b + 1 + len / 4) len += 4 + (n[0] & ~3u);
            b[0] = len | 1u;
            if (len >= size) {
                if (len >= size + 8) {
                    b[1 + size / 4] = (len - size - 4) | 1u;
                    len = size;
                }
                b[0] = len;
                return b + 1;
            }
        }
        b += 1 + len / 4;
    }
    return 0;
}

/* The block of p, or 0 when p is not an allocated block of h. */
static u32 *heap_block(const Heap *h, void *p) {
    u32 *b = (u32 *)p - 1;
    if (!p || ((u32)p & 3u) || b < h->start || b >= h->end || (b[0] & 1u)) return 0;
    return b;
}

static void heap_free(Heap *h, void *p) {
    u32 *b = heap_block(h, p);
    if (b) b[0] |= 1u;
}

void k_heap_setup(void) { heap_init(&s_kernel_heap, (u32)s_kernel_arena, sizeof s_kernel_arena); }

/* InitHeap (A0h:39h): every block of an earlier heap is dropped. */
u32 k_init_heap(u32 addr, u32 size) {
    heap_init(&s_heap, addr, size);
    return 0;
}

void *k_malloc(u32 size) { return heap_alloc(&s_heap, size); }

u32 k_free(void *p) {
    heap_free(&s_heap, p);
    return 0;
}

void *k_calloc(u32 n, u32 m) {
    if (m != 0 && n > 0xFFFFFFFFu / m) return 0;
    void *p = heap_alloc(&s_heap, n * m);
    if (p) k_memset(p, 0, n * m);
    return p;
}

/* realloc (A0h:38h): a new block with the old contents (as much as fits), the old block freed;
 * when no new block can be had the old one stays and 0 is returned. */
void *k_realloc(void *p, u32 size) {
    if (!p) return heap_alloc(&s_heap, size);
    if (size == 0) {
        heap_free(&s_heap, p);
        return 0;
    }
    const u32 *b = heap_block(&s_heap, p);
    if (!b) return 0;
    const u32 old = b[0] & ~3u;
    void *n = heap_alloc(&s_heap, size);
    if (!n) return 0;
    k_memcpy(n, p, old < size ? old : size);
    heap_free(&s_heap, p);
    return n;
}

/* alloc_kernel_memory (B0h:00h), free_kernel_memory (B0h:01h), SysInitMemory (C0h:08h). */
void *k_alloc_kernel_memory(u32 size) { return heap_alloc(&s_kernel_heap, size); }

u32 k_free_kernel_memory(void *p) {
    heap_free(&s_kernel_heap, p);
    return 0;
}

u32 k_sys_init_memory(u32 addr, u32 size) {
    heap_init(&s_kernel_heap, addr, size);
    return 0;
}
