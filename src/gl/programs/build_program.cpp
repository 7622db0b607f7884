// Compiling and linking a program from two sources.
#include <cstdio>
#include <cstring>

#include "gl/programs/gl_programs.h"

namespace {

// Driver logs end in a newline and may hold several lines; the message stays one line.
void one_line(char *log) {
    size_t n = std::strlen(log);
    while (n > 0 && (log[n - 1] == '\n' || log[n - 1] == '\r' || log[n - 1] == ' ')) log[--n] = '\0';
    for (size_t i = 0; i < n; ++i)
        if (log[i] == '\n' || log[i] == '\r') log[i] = ' ';
}

// True when the shader or program reports its status set; otherwise prints
// "quillmere: GL <failure>: <log>" with the driver's log.
bool succeeded(GLuint object, GLenum status, PFNGLGETSHADERIVPROC get_iv, PFNGLGETSHADERINFOLOGPROC get_log,
               const char *failure) {
    GLint ok = GL_FALSE;
    get_iv(object, status, &ok);
    if (ok == GL_TRUE) return true;
    // Starts as an empty string so the message stays printable if the driver writes no log; longer
    // logs are cut to the buffer.
    char log[1024] = "";
    get_log(object, sizeof log, nullptr, log);
    one_line(log);
    std::printf("quillmere: GL %s: %s\n", failure, log);
    return false;
}

// Returns 0 after printing the log and deleting the shader. The null length array means each part
// must be null-terminated.
GLuint compile(GLenum kind, const char *const *parts, GLsizei count) {
    GLuint shader = p_glCreateShader(kind);
    p_glShaderSource(shader, count, parts, nullptr);
    p_glCompileShader(shader);
    if (succeeded(shader, GL_COMPILE_STATUS, p_glGetShaderiv, p_glGetShaderInfoLog, "shader compile failed"))
        return shader;
    p_glDeleteShader(shader);
    return 0;
}

GLuint build(const char *vertex_source, const char *const *fragment_parts, GLsizei fragment_count, int dual) {
    const GLuint vs = compile(GL_VERTEX_SHADER, &vertex_source, 1);
    // Compiled even when the vertex shader failed, so one attempt reports the errors of both.
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_parts, fragment_count);
    if (!vs || !fs) {
        if (vs) p_glDeleteShader(vs);
        if (fs) p_glDeleteShader(fs);
        return 0;
    }
    const GLuint program = p_glCreateProgram();
    p_glAttachShader(program, vs);
    p_glAttachShader(program, fs);
    // Output bindings take effect at the next link, so they must come before glLinkProgram.
    if (dual) {
        p_glBindFragDataLocationIndexed(program, 0, 0, "frag");
        p_glBindFragDataLocationIndexed(program, 0, 1, "blend_factor");
    }
    p_glLinkProgram(program);
    // An attached shader is only marked for deletion and goes when the program does, so this is
    // right whether or not the link succeeded.
    p_glDeleteShader(vs);
    p_glDeleteShader(fs);
    if (succeeded(program, GL_LINK_STATUS, p_glGetProgramiv, p_glGetProgramInfoLog, "program link failed"))
        return program;
    if (p_glDeleteProgram) p_glDeleteProgram(program);
    return 0;
}

}  // namespace

extern "C" GLuint build_program_ex(const char *vertex_source, const char *fragment_source, int dual) {
    return build(vertex_source, &fragment_source, 1, dual);
}

// The parts are joined with nothing between them, so the head must begin with the version line and
// end its last directive with a newline.
extern "C" GLuint build_program_variant(const char *vertex_source, const char *fragment_head,
                                        const char *fragment_body, int dual) {
    const char *const parts[2] = {fragment_head, fragment_body};
    return build(vertex_source, parts, 2, dual);
}

// Returns a pointer into source, not a copy, so it lives as long as source does. Only the exact 13
// characters of the version line are skipped; a source starting "#version 330 core" comes back
// whole.
extern "C" const char *glsl_body(const char *source) {
    constexpr char kVersion[] = "#version 330\n";
    return std::strncmp(source, kVersion, sizeof kVersion - 1) == 0 ? source + sizeof kVersion - 1 : source;
}
