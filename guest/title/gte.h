/* The geometry coprocessor, for the title and its overlays (gte.S). Vectors and matrices in
 * the console's fixed point: rotations 4.12, positions integers. */
#ifndef EMBERWATCH_GTE_H
#define EMBERWATCH_GTE_H

typedef struct {
    short x, y, z, pad;
} SVec;

/* A rotation (row major) and a translation, in the order the GTE's control registers take
 * them. */
typedef struct {
    short m[9];
    short pad;
    int t[3];
} GteMatrix;

/* A transformed triangle: screen positions (x | y << 16), the normal clip value (positive when
 * its corners run clockwise on screen), its ordering-table depth and FLAG (bit 31: a
 * projection error such as a corner behind the eye). */
typedef struct {
    unsigned sxy[3];
    int nclip;
    unsigned otz;
    unsigned flag;
} GteTri;

typedef struct {
    unsigned sxy[4];
    int nclip; /* of the first three corners */
    unsigned otz;
    unsigned flag;
} GteQuad;

/* Turns the coprocessor on and sets the screen centre, the projection distance and the
 * ordering-table scales (depth / 8 for triangles and quads). */
void gte_setup(int centre_x, int centre_y, int h);
void gte_load_matrix(const GteMatrix *m);
/* RTPT, NCLIP, AVSZ3 over three vectors. */
void gte_tri(const SVec *v, GteTri *out);
/* RTPT and NCLIP over the first three, RTPS over the fourth, AVSZ4. */
void gte_quad(const SVec *v, GteQuad *out);
/* RTPS of one vector: its screen position; *flag gets FLAG. */
unsigned gte_point(const SVec *v, unsigned *flag);

#endif
