import type { CSSProperties } from "react";

// The looks several components share. Components spread them into their
// inline styles and add their own values after them.

export function panelCard(gap: 16 | 20): CSSProperties {
  return {
    width: "100%",
    background: "linear-gradient(180deg, rgba(255,253,249,0.95), rgba(248,243,234,0.92))",
    border: "1px solid var(--line-soft)",
    borderRadius: "28px",
    boxShadow: "var(--shadow-lg)",
    padding: "30px",
    display: "flex",
    flexDirection: "column",
    gap: `${gap}px`,
  };
}

export const overlay: CSSProperties = {
  position: "fixed",
  top: 0,
  left: 0,
  right: 0,
  bottom: 0,
  background: "rgba(43, 37, 28, 0.24)",
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
  zIndex: 1000,
  backdropFilter: "blur(10px)",
};

export function dialogBox(width: 420 | 560): CSSProperties {
  return {
    background: "linear-gradient(180deg, rgba(255,253,249,0.98), rgba(248,243,234,0.96))",
    borderRadius: "24px",
    width: `min(${width}px, calc(100vw - 32px))`,
    padding: "28px",
    boxShadow: "var(--shadow-lg)",
    border: "1px solid var(--line-soft)",
  };
}

export const caption: CSSProperties = {
  fontSize: "11px",
  color: "var(--text-soft)",
  letterSpacing: "0.08em",
  textTransform: "uppercase",
  marginBottom: "6px",
};

export const fieldLabel: CSSProperties = {
  fontSize: "12px",
  fontWeight: 700,
  color: "var(--text-muted)",
  display: "block",
  marginBottom: "8px",
  letterSpacing: "0.03em",
};

export const textField: CSSProperties = {
  width: "100%",
  padding: "12px 14px",
  borderRadius: "14px",
  border: "1px solid var(--line-soft)",
  boxSizing: "border-box",
  fontSize: "14px",
  background: "rgba(255,255,255,0.75)",
};

export const textArea: CSSProperties = {
  width: "100%",
  padding: "14px 15px",
  borderRadius: "16px",
  border: "1px solid var(--line-soft)",
  boxSizing: "border-box",
  fontSize: "14px",
  resize: "vertical",
  fontFamily: "inherit",
  background: "rgba(255,255,255,0.75)",
  lineHeight: 1.7,
};

export function primaryButton({ shadow }: { shadow: boolean }): CSSProperties {
  return {
    padding: "10px 18px",
    background: "linear-gradient(135deg, #2f6b55, #4d8169)",
    color: "#fffdf8",
    border: "1px solid rgba(47, 107, 85, 0.22)",
    borderRadius: "12px",
    cursor: "pointer",
    fontSize: "14px",
    fontWeight: 600,
    ...(shadow ? { boxShadow: "0 12px 24px rgba(47, 107, 85, 0.2)" } : {}),
  };
}

export const secondaryButton: CSSProperties = {
  padding: "10px 18px",
  backgroundColor: "rgba(255,255,255,0.72)",
  color: "var(--text-main)",
  border: "1px solid var(--line-soft)",
  borderRadius: "12px",
  cursor: "pointer",
  fontSize: "14px",
};

export function backButton({ bold }: { bold: boolean }): CSSProperties {
  return {
    padding: "10px 16px",
    background: "rgba(255,255,255,0.72)",
    color: "var(--text-main)",
    border: "1px solid var(--line-soft)",
    borderRadius: "12px",
    cursor: "pointer",
    fontSize: "14px",
    ...(bold ? { fontWeight: 500 } : {}),
  };
}

const rowButtonTones = {
  neutral: { border: "1px solid var(--line-soft)", background: "rgba(255,255,255,0.78)", color: "var(--text-main)" },
  accent: {
    border: "1px solid rgba(47, 107, 85, 0.22)",
    background: "rgba(47, 107, 85, 0.14)",
    color: "var(--accent-strong)",
  },
  danger: { border: "1px solid rgba(167, 72, 52, 0.25)", background: "rgba(167, 72, 52, 0.1)", color: "#a74834" },
} satisfies Record<string, CSSProperties>;

export function rowButton(tone: keyof typeof rowButtonTones): CSSProperties {
  return { padding: "6px 12px", borderRadius: "10px", cursor: "pointer", ...rowButtonTones[tone] };
}

export const infoBox: CSSProperties = {
  border: "1px solid var(--line-soft)",
  borderRadius: "14px",
  padding: "14px 16px",
  background: "rgba(255,255,255,0.58)",
  color: "var(--text-muted)",
  lineHeight: 1.8,
};
