import type { ReactNode } from "react";

interface FieldProps {
  label: string;
  // The id of the control the label names.
  htmlFor: string;
  className?: string;
  children: ReactNode;
}

// A form control under its label.
export default function Field({ label, htmlFor, className, children }: FieldProps) {
  return (
    <div className={className}>
      <label className="field-label" htmlFor={htmlFor}>
        {label}
      </label>
      {children}
    </div>
  );
}
