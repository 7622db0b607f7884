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
    char log[1024] = "";
    get_log(object, sizeof log, nullptr, log);
    one_line(log);
    std::printf("quillmere: GL %s: %s\n", failure, log);
    return false;
}

GLuint compile(GLenum kind, const char *source) {
    GLuint shader = p_glCreateShader(kind);
    p_glShaderSource(shader, 1, &source, nullptr);
    p_glCompileShader(shader);
    if (succeeded(shader, GL_COMPILE_STATUS, p_glGetShaderiv, p_glGetShaderInfoLog, "shader compile failed"))
        return shader;
    p_glDeleteShader(shader);
    return 0;
}

}  // namespace

extern "C" GLuint build_program_ex(const char *vertex_source, const char *fragment_source, int dual) {
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex_source);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_source);
    if (!vs || !fs) {
        if (vs) p_glDeleteShader(vs);
        if (fs) p_glDeleteShader(fs);
        return 0;
    }
    const GLuint program = p_glCreateProgram();
    p_glAttachShader(program, vs);
    p_glAttachShader(program, fs);
    if (dual) {
        p_glBindFragDataLocationIndexed(program, 0, 0, "frag");
        p_glBindFragDataLocationIndexed(program, 0, 1, "blend_factor");
    }
    p_glLinkProgram(program);
    p_glDeleteShader(vs);
    p_glDeleteShader(fs);
    if (succeeded(program, GL_LINK_STATUS, p_glGetProgramiv, p_glGetProgramInfoLog, "program link failed"))
        return program;
    if (p_glDeleteProgram) p_glDeleteProgram(program);
    return 0;
}
