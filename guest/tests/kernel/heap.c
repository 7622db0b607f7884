/* The kernel's heap, memory and string functions as a program's start-up uses them: InitHeap
 * over a buffer of its own, then malloc, free, calloc and realloc; the C library of the A0h
 * table (strings, memory, conversions, qsort/bsearch, rand, setjmp/longjmp, printf); the
 * system information; FlushCache; and function numbers the kernel does not provide, after
 * which the program goes on. */
#include "kernel_test.h"

#define HEAP_BYTES 8192u
static u8 s_heap[HEAP_BYTES] __attribute__((aligned(4)));

/* The range test works on plain addresses, so a null result from a failed allocation is refused
   too, and the low two bits must be clear because blocks are expected on 4-byte boundaries. */
static int in_heap(const void *p, u32 n) {
    return (const u8 *)p >= s_heap && (const u8 *)p + n <= s_heap + HEAP_BYTES && ((u32)p & 3u) == 0;
}

static int all(const u8 *p, u32 n, u8 v) {
    for (u32 i = 0; i < n; ++i)
        if (p[i] != v) return 0;
    return 1;
}

static void heap(void) {
    /* The buffer starts out non-zero, so the zeros checked after calloc must have been written by
       calloc. */
    bios_memset(s_heap, 0x55, HEAP_BYTES);
    bios_InitHeap(s_heap, HEAP_BYTES);
    u8 *a = bios_malloc(100), *b = bios_malloc(200), *c = bios_malloc(50);
    /* Blocks must come out in ascending order without overlap; gaps between them are accepted. */
    const int apart = a + 100 <= b && b + 200 <= c;
    bios_printf("heap: three blocks %s\n", in_heap(a, 100) && in_heap(b, 200) && in_heap(c, 50) && apart
                                               ? "aligned and apart in the heap"
                                               : "WRONG");
    bios_free(b);
    /* 150 bytes fit the 200-byte hole b left, so the allocator should return the same address. */
    u8 *d = bios_malloc(150);
    bios_printf("heap: a freed block is taken again: %s\n", d == b ? "yes" : "no");
    u8 *e = bios_calloc(10, 20);
    bios_printf("heap: calloc zeroed %s\n", e && in_heap(e, 200) && all(e, 200, 0) ? "200 bytes" : "WRONG");
    for (u32 i = 0; i < 100; ++i) a[i] = (u8)i;
    u8 *a2 = bios_realloc(a, 400);
    /* The range check comes first, so the loop never reads through a null or stray pointer; it
       stops at the first differing byte. */
    int kept = a2 != 0 && in_heap(a2, 400);
    for (u32 i = 0; kept && i < 100; ++i) kept = a2[i] == (u8)i;
    bios_printf("heap: realloc kept the contents: %s\n", kept ? "yes" : "no");
    /* The calloc product is 2^32, which wraps to 0 in 32 bits; without an overflow check the
       request would look tiny. */
    bios_printf("heap: too large: malloc %p calloc %p\n", bios_malloc(100000), bios_calloc(0x10000, 0x10000));
    /* Neither this null pointer nor the unaligned one below came from malloc; the whole-heap
       allocation further down shows whether the heap survived them. */
    bios_free(0);
    bios_free(s_heap + 1);
    bios_free(a2);
    bios_free(c);
    bios_free(d);
    bios_free(e);
    /* Succeeds only if the freed neighbours merge into one block: a 4-byte header plus 8188 bytes
       fills all 8192, hence the expected address s_heap + 4. */
    u8 *all_of_it = bios_malloc(HEAP_BYTES - 4);
    bios_printf("heap: every block freed, the whole heap in one block: %s\n", all_of_it == s_heap + 4 ? "yes" : "no");
    /* The 8188-byte block is still allocated here, so the same request can succeed again only if
       InitHeap forgets it. */
    bios_InitHeap(s_heap, HEAP_BYTES);
    bios_printf("heap: InitHeap drops every block: %s\n", bios_malloc(HEAP_BYTES - 4) == s_heap + 4 ? "yes" : "no");
}

/* The difference must fit an int for its sign to be right, as it does for the small values sorted
   here. */
static int cmp_int(const void *x, const void *y) { return *(const int *)x - *(const int *)y; }

static void strings(void) {
    char s[64];
    bios_strcpy(s, "quill");
    bios_strcat(s, "mere");
    /* The limit of 1 appends only "!", giving "quillmere!". */
    bios_strncat(s, "!?", 1);
    bios_printf("strings: %s %u %d %d %d\n", s, bios_strlen(s), bios_strcmp(s, "quillmere!") == 0,
                bios_strcmp("abc", "abd") < 0, bios_strncmp("abcx", "abcy", 3));
    /* Each string is held in a variable so that the pointer subtractions below stay within one
       object; "aab" is found at 1, after a partial match at 0. */
    const char *hello = "hello", *aaab = "aaab";
    bios_printf("strings: strchr %d strrchr %d strstr %d strpbrk %d strspn %u strcspn %u\n", bios_strchr(s, 'l') - s,
                bios_strrchr(s, 'l') - s, bios_strstr(aaab, "aab") - aaab, bios_strpbrk(hello, "xyl") - hello,
                bios_strspn("aabbc", "ab"), bios_strcspn("abcde", "dc"));
    /* strtok writes terminators into its input, so this is a writable array; the empty field is
       skipped and the tokens are a, b and c. */
    char list[] = "a,b,,c";
    const char *t1 = bios_strtok(list, ","), *t2 = bios_strtok(0, ","), *t3 = bios_strtok(0, ",");
    bios_printf("strings: strtok %s %s %s %d\n", t1, t2, t3, bios_strtok(0, ",") == 0);
    char *end;
    /* Base 0 takes the base from the prefix: the result is -31 and end stops at '!'. */
    const long v = bios_strtol("  -0x1F!", &end, 0);
    bios_printf("strings: strtol %d end '%c', %d %d %d, atoi %d, todigit %d %d, case %c%c\n", (int)v, *end,
                (int)bios_strtol("777", 0, 8), (int)bios_strtol("z", 0, 36), (int)bios_strtol("0b101", 0, 0),
                bios_atoi("123abc"), bios_todigit('7'), bios_todigit('F'), bios_toupper('q'), bios_tolower('Q'));

    char m[16];
    bios_strcpy(m, "0123456789");
    /* The ranges overlap with the destination above the source, so a plain forward copy would
       repeat bytes; the right result is 0101234789. The move on n overlaps the other way and gives
       3456456789. */
    bios_memmove(m + 2, m, 5);
    char n[16];
    bios_strcpy(n, "0123456789");
    bios_memmove(n, n + 3, 4);
    bios_printf("memory: memmove %s %s\n", m, n);
    u8 z[8];
    bios_memset(z, 0x11, 8);
    bios_bzero(z + 2, 4);
    u8 w[8];
    /* bcopy takes the source first, the reverse of memmove. */
    bios_bcopy(z, w, 8);
    bios_printf("memory: %02x%02x%02x%02x%02x%02x%02x%02x memcmp %d memchr %d\n", w[0], w[1], w[2], w[3], w[4], w[5],
                w[6], w[7], bios_memcmp("abc", "abd", 3) < 0, (u8 *)bios_memchr(z, 0x11, 8) - z);

    int nums[6] = {5, 3, 9, 1, 7, 2};
    bios_qsort(nums, 6, sizeof nums[0], cmp_int);
    /* The sorted order is 1 2 3 5 7 9, so 7 is at index 4, and 4 would fall between two
       neighbours. */
    const int key = 7, missing = 4;
    const int *found = bios_bsearch(&key, nums, 6, sizeof nums[0], cmp_int);
    bios_printf("sort: %d %d %d %d %d %d, 7 at %d, 4 %s\n", nums[0], nums[1], nums[2], nums[3], nums[4], nums[5],
                found ? found - nums : -1, bios_bsearch(&missing, nums, 6, sizeof nums[0], cmp_int) ? "found" : "absent");

    bios_srand(1);
    const int r1 = bios_rand(), r2 = bios_rand(), r3 = bios_rand();
    bios_printf("rand: %d %d %d\n", r1, r2, r3);
}

static bios_jmp_buf s_jump;
/* Static and volatile, so the count survives the jump and is read from memory afterwards. */
static volatile u32 s_passes;

static void jumps(void) {
    /* Returns twice: 0 at first, then 7 through longjmp, so the line printed reports 7 after 2
       passes. */
    const int r = bios_setjmp(s_jump);
    ++s_passes;
    if (r == 0) bios_longjmp(s_jump, 7);
    bios_printf("setjmp: %d after %u passes\n", r, s_passes);
}

static void printf_conversions(void) {
    int count = 0;
    /* %*d consumes two arguments, width 6 and value 7; %n stores the count, which a separate call
       prints because arguments are evaluated before the call. */
    bios_printf("printf: [%5d|%-5d|%05d|%+d|% d|%x|%X|%#x|%o|%#o|%c|%s|%.2s|%8.3s|%-4s|%u|%%|%*d|%.3d|%i|%p]%n\n", 42,
                42, 42, 42, 42, 255, 255, 255, 8, 8, 'q', "str", "abc", "abcdef", "ab", 3000000000u, 6, 7, 5, -17,
                (void *)0x1234, &count);
    bios_printf("printf: %d characters before %%n\n", count);
}

static void system_info(void) {
    bios_printf("system: date %08X, %u, RAM %u KB\n", bios_GetSystemInfo(0), bios_GetSystemInfo(1),
                bios_GetSystemInfo(5));
    bios_FlushCache();
    bios_printf("system: FlushCache returned\n");
}

static void unknown(void) {
    const u32 r1 = bios_call_raw(0xB0, 0x5E, 0, 0);
    /* The same number is called again to show that the first call left the kernel able to take
       another. */
    const u32 r2 = bios_call_raw(0xB0, 0x5E, 0, 0);
    const u32 r3 = bios_call_raw(0xA0, 0x0B, 0, 0);
    const u32 r4 = bios_call_raw(0xC0, 0x1E, 0, 0);
    bios_printf("unknown: %08x %08x %08x %08x, going on\n", r1, r2, r3, r4);
}

int main(void) {
    /* Leaves one block filling the whole heap, so a later step that needs malloc must call
       InitHeap first. */
    heap();
    strings();
    jumps();
    printf_conversions();
    system_info();
    unknown();
    bios_puts("heap: done");
    return 0;
}
