/* Emberwatch's 3D scene through the GTE: a textured ground grid (4-bit CLUT texture), a
 * rotating cube (four faces with an 8-bit CLUT texture, two with a 15-bit texture) and three
 * flat-shaded pyramids. Angles are 4,096 per turn, rotations 4.12 fixed point. The camera
 * looks slightly down from a fixed height; y points down, z away from the start position. */
#include "title.h"

#define CAMERA_Y (-300)
#define CAMERA_PITCH 136 /* about 12 degrees down */
#define TILE 512
#define TILES 16         /* 16 x 16 tiles centred on the origin */
#define CUBE_HALF 160
#define NEAR_DEPTH 2u    /* ordering-table entries 0 and 1 belong to the HUD and the overlay */

/* sin(i * 90 degrees / 64) * 4096 */
static const short k_quarter_sine[65] = {
    0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189, 1285, 1380, 1474, 1567,
    1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359, 2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967,
    3035, 3102, 3166, 3229, 3290, 3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857,
    3889, 3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096,
};

int isin(u32 angle) {
    angle &= 4095u;
    const u32 quadrant = angle >> 10, a = angle & 1023u;
    const u32 in = (quadrant & 1u) ? 1024u - a : a; /* mirrored in the second and fourth */
    const u32 i = in >> 4, f = in & 15u;
    const int v = k_quarter_sine[i] + (((k_quarter_sine[i < 64 ? i + 1 : 64] - k_quarter_sine[i]) * (int)f) >> 4);
    return quadrant >= 2u ? -v : v;
}

int icos(u32 angle) { return isin(angle + 1024u); }

static void mat_mul(short *out, const short *a, const short *b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i * 3 + j] = (short)((a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j]) >> 12);
}

static void mat_apply(const short *m, const int *v, int *out) {
    for (int i = 0; i < 3; ++i) out[i] = (m[i * 3] * v[0] + m[i * 3 + 1] * v[1] + m[i * 3 + 2] * v[2]) >> 12;
}

/* Rotation about y by a, then the transform that puts an object rotated by rot at pos into
 * the camera's view. */
static void rot_y(short *m, u32 a) {
    const short c = (short)icos(a), s = (short)isin(a);
    m[0] = c, m[1] = 0, m[2] = (short)-s;
    m[3] = 0, m[4] = 4096, m[5] = 0;
    m[6] = s, m[7] = 0, m[8] = c;
}

static void rot_x(short *m, u32 a) {
    const short c = (short)icos(a), s = (short)isin(a);
    m[0] = 4096, m[1] = 0, m[2] = 0;
    m[3] = 0, m[4] = c, m[5] = (short)-s;
    m[6] = 0, m[7] = s, m[8] = c;
}

static void object_view(const GteMatrix *camera, const short *rot, int x, int y, int z, GteMatrix *out) {
    mat_mul(out->m, camera->m, rot);
    const int p[3] = {x, y, z};
    int t[3];
    mat_apply(camera->m, p, t);
    out->t[0] = camera->t[0] + t[0];
    out->t[1] = camera->t[1] + t[1];
    out->t[2] = camera->t[2] + t[2];
}

void scene_camera(const GameState *s, GteMatrix *camera) {
    short yaw[9], pitch[9];
    rot_y(yaw, s->yaw);
    rot_x(pitch, CAMERA_PITCH);
    mat_mul(camera->m, pitch, yaw);
    const int c[3] = {s->cam_x, CAMERA_Y, s->cam_z};
    int t[3];
    mat_apply(camera->m, c, t);
    camera->t[0] = -t[0];
    camera->t[1] = -t[1];
    camera->t[2] = -t[2];
}

/* A whole 64x64 texture on a quad's four corners. */
static const u8 k_full_uv[8] = {0, 0, 63, 0, 0, 63, 63, 63};

static u32 depth_of(u32 otz) {
    if (otz < NEAR_DEPTH) return NEAR_DEPTH;
    return otz < EW_OT_LEN ? otz : EW_OT_LEN - 1u;
}

/* A textured quad, raw texture (GP0 2Dh): tag + 9 words. uv are the four corners' texels. */
static u32 *textured_quad(u32 *ot, u32 *p, const GteQuad *q, u32 clut, u32 tpage, const u8 *uv) {
    p[1] = 0x2D808080u;
    p[2] = q->sxy[0];
    p[3] = (clut << 16) | uv[0] | ((u32)uv[1] << 8);
    p[4] = q->sxy[1];
    p[5] = (tpage << 16) | uv[2] | ((u32)uv[3] << 8);
    p[6] = q->sxy[2];
    p[7] = uv[4] | ((u32)uv[5] << 8);
    p[8] = q->sxy[3];
    p[9] = uv[6] | ((u32)uv[7] << 8);
    ot_add(ot, depth_of(q->otz), p, 10);
    return p + 10;
}

static u32 *draw_ground(u32 *ot, u32 *p) {
    const u32 clut = clut_of(336, 480), tpage = tpage_of(384, 0, 0);
    for (int tz = 0; tz < TILES; ++tz) {
        for (int tx = 0; tx < TILES; ++tx) {
            const short x0 = (short)((tx - TILES / 2) * TILE), z0 = (short)((tz - TILES / 2) * TILE);
            const SVec v[4] = {{x0, 0, (short)(z0 + TILE), 0},
                               {(short)(x0 + TILE), 0, (short)(z0 + TILE), 0},
                               {x0, 0, z0, 0},
                               {(short)(x0 + TILE), 0, z0, 0}};
            GteQuad q;
            gte_quad(v, &q);
            if (q.flag & 0x80000000u) continue; /* a corner behind or too near the eye */
            p = textured_quad(ot, p, &q, clut, tpage, k_full_uv);
        }
    }
    return p;
}

/* The cube's corners, and its faces as corner indices in the quad order (top-left, top-right,
 * bottom-left, bottom-right seen from outside). */
static const SVec k_cube[8] = {
    {-CUBE_HALF, -CUBE_HALF, -CUBE_HALF, 0}, {CUBE_HALF, -CUBE_HALF, -CUBE_HALF, 0},
    {-CUBE_HALF, CUBE_HALF, -CUBE_HALF, 0},  {CUBE_HALF, CUBE_HALF, -CUBE_HALF, 0},
    {-CUBE_HALF, -CUBE_HALF, CUBE_HALF, 0},  {CUBE_HALF, -CUBE_HALF, CUBE_HALF, 0},
    {-CUBE_HALF, CUBE_HALF, CUBE_HALF, 0},   {CUBE_HALF, CUBE_HALF, CUBE_HALF, 0},
};
static const u8 k_cube_faces[6][4] = {
    {0, 1, 2, 3}, {1, 5, 3, 7}, {5, 4, 7, 6}, {4, 0, 6, 2}, {4, 5, 0, 1}, {2, 3, 6, 7},
};

static u32 *draw_cube(const GteMatrix *camera, u32 frame, u32 *ot, u32 *p) {
    short ry[9], rx[9], rot[9];
    rot_y(ry, frame * 16u);
    rot_x(rx, 300u);
    mat_mul(rot, rx, ry);
    GteMatrix m;
    object_view(camera, rot, 0, -CUBE_HALF - 40, 0, &m);
    gte_load_matrix(&m);
    for (int f = 0; f < 6; ++f) {
        const SVec v[4] = {k_cube[k_cube_faces[f][0]], k_cube[k_cube_faces[f][1]], k_cube[k_cube_faces[f][2]],
                           k_cube[k_cube_faces[f][3]]};
        GteQuad q;
        gte_quad(v, &q);
        if ((q.flag & 0x80000000u) || q.nclip <= 0) continue;
        if (f < 4) p = textured_quad(ot, p, &q, clut_of(320, 481), tpage_of(448, 0, 1), k_full_uv);
        else p = textured_quad(ot, p, &q, 0, tpage_of(512, 0, 2), k_full_uv);
    }
    gte_load_matrix(camera);
    return p;
}

/* Pyramids: position, height, base half-width and colour; four lit sides each. */
typedef struct {
    short x, z, height, half;
    u32 colour;
} Pyramid;
static const Pyramid k_pyramids[3] = {
    {-700, 300, 420, 140, EW_RGB(31, 27, 0)},
    {700, 300, 360, 140, EW_RGB(27, 0, 27)},
    {-420, 1500, 600, 180, EW_RGB(0, 25, 29)},
};

static u32 shade(u32 c15, u32 level) {
    const u32 r = (c15 & 31u) * level / 4u, g = ((c15 >> 5) & 31u) * level / 4u, b = ((c15 >> 10) & 31u) * level / 4u;
    return gp0_colour(r | (g << 5) | (b << 10));
}

static u32 *draw_pyramids(u32 *ot, u32 *p) {
    for (int i = 0; i < 3; ++i) {
        const Pyramid *py = &k_pyramids[i];
        const SVec apex = {py->x, (short)-py->height, py->z, 0};
        const SVec base[4] = {{(short)(py->x - py->half), 0, (short)(py->z - py->half), 0},
                              {(short)(py->x + py->half), 0, (short)(py->z - py->half), 0},
                              {(short)(py->x + py->half), 0, (short)(py->z + py->half), 0},
                              {(short)(py->x - py->half), 0, (short)(py->z + py->half), 0}};
        for (int s = 0; s < 4; ++s) {
            const SVec v[3] = {apex, base[(s + 1) & 3], base[s]};
            GteTri t;
            gte_tri(v, &t);
            if ((t.flag & 0x80000000u) || t.nclip <= 0) continue;
            p[1] = 0x20000000u | shade(py->colour, 4u - (u32)(s & 1));
            p[2] = t.sxy[0];
            p[3] = t.sxy[1];
            p[4] = t.sxy[2];
            ot_add(ot, depth_of(t.otz), p, 5);
            p += 5;
        }
    }
    return p;
}

u32 *scene_draw(const GteMatrix *camera, u32 frame, u32 *ot, u32 *prims) {
    gte_load_matrix(camera);
    u32 *p = draw_ground(ot, prims);
    p = draw_pyramids(ot, p);
    return draw_cube(camera, frame, ot, p);
}
